// The library under a host with threads and with tight buffers: it is loaded at run time as a host
// loads it, and its exports are called from many threads at once, or on text that ends at a page
// the process may not read.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "library/kvn.h"
#include "tests/test_support.h"

namespace {

using kvn::test::ReadFile;
using kvn::test::ScratchFolder;
using kvn::test::WriteFile;

// Loads the shared library and looks up its three exports by name, so a missing export shows up as
// a null pointer in ok() and not as a link error. The function pointers are valid only until the
// destructor closes the handle, so the object has to outlive every call and every thread that uses
// them.
struct Library {
  Library() {
    // RTLD_NOW resolves undefined symbols at load, so a broken library fails here and not in the
    // middle of a call. RTLD_LOCAL keeps its symbols out of the lookups of libraries loaded later.
    handle = dlopen(KVN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    setup = reinterpret_cast<decltype(setup)>(dlsym(handle, "Kvn_SetupTemplate"));
    run = reinterpret_cast<decltype(run)>(dlsym(handle, "Kvn_Run"));
    runString = reinterpret_cast<decltype(runString)>(dlsym(handle, "Kvn_RunString"));
  }
  ~Library() {
    if (handle != nullptr) dlclose(handle);
  }
  bool ok() const { return handle != nullptr && setup && run && runString; }

  void* handle = nullptr;
  // decltype takes the signature from the header without using the function, so nothing here needs
  // linking against the library.
  decltype(&Kvn_SetupTemplate) setup = nullptr;
  decltype(&Kvn_Run) run = nullptr;
  decltype(&Kvn_RunString) runString = nullptr;
};

// A base folder whose "template" holds templates that show every per-conversion value.
std::string MakeTemplates(const ScratchFolder& folder, const std::string& name) {
  const std::filesystem::path base = folder.path() / name;
  std::filesystem::create_directories(base / "template");
  WriteFile((base / "template" / "header.html").string(), "<%FILE_NAME% %PAGE_COUNT%>\n");
  WriteFile((base / "template" / "pageheader.html").string(), "[%PAGE_NUM% %PAGE_TITLE%]");
  WriteFile((base / "template" / "pagefooter.html").string(), "(%FILE_SIZE%)\n");
  WriteFile((base / "template" / "footer.html").string(), "</%FILE_NAME% %PAGE_NUM%>\n");
  // The parent of "template" is returned, since setup takes the base folder.
  return base.string();
}

// Each thread has its own source, text and output paths, so the library and its loaded templates
// are what the conversions share.
TEST(LibraryThreads, ConcurrentConversionsWriteWhatSerialOnesWrite) {
  Library library;
  ASSERT_TRUE(library.ok()) << dlerror();
  const ScratchFolder folder;
  const std::string base = MakeTemplates(folder, "base");
  library.setup(base.c_str());

  constexpr int kThreads = 8;
  std::vector<std::string> sources, texts;
  for (int t = 0; t < kThreads; ++t) {
    std::string text;
    // Thread t gets t * 7 + 1 pages, from 1 page for thread 0 to 50 for thread 7, so conversions
    // differ in length and overlap at different stages.
    for (int page = 0; page <= t * 7; ++page) {
      text += "[AA][title " + std::to_string(t) + "." + std::to_string(page) + "]\r\n";
      text += std::string(static_cast<size_t>(1 + (page * 13 + t) % 200), 'a' + t) + " >>1\r\n";
    }
    texts.push_back(text);
    sources.push_back(folder / ("source" + std::to_string(t) + ".txt"));
    WriteFile(sources.back(), text);
  }
  // What one thread alone writes.
  std::vector<std::string> expectedRun, expectedString;
  for (int t = 0; t < kThreads; ++t) {
    const std::string run = folder / ("serial" + std::to_string(t) + ".html");
    const std::string string = folder / ("serial-string" + std::to_string(t) + ".html");
    library.run(sources[t].c_str(), run.c_str());
    // The limit is far above the text's length, so the terminating zero is what ends the text.
    library.runString(string.c_str(), texts[t].c_str(), UINT32_MAX);
    expectedRun.push_back(ReadFile(run));
    expectedString.push_back(ReadFile(string));
    // Without this check, conversions that failed both here and in the threads could compare
    // equal.
    ASSERT_NE(expectedRun.back().find("<source" + std::to_string(t) + " "), std::string::npos);
  }

  std::atomic<int> mismatches{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it; the rest is shared by reference
    // and outlives the joins below.
    threads.emplace_back([&, t] {
      const std::string run = folder / ("thread" + std::to_string(t) + ".html");
      const std::string string = folder / ("thread-string" + std::to_string(t) + ".html");
      for (int round = 0; round < 40; ++round) {
        library.run(sources[t].c_str(), run.c_str());
        if (ReadFile(run) != expectedRun[t]) ++mismatches;
        library.runString(string.c_str(), texts[t].c_str(), UINT32_MAX);
        if (ReadFile(string) != expectedString[t]) ++mismatches;
      }
    });
  }
  // Loading the same templates again while conversions run changes nothing they write.
  std::thread loader([&] {
    while (!done) library.setup(base.c_str());
  });
  for (std::thread& thread : threads) thread.join();
  // Set only after the converting threads are joined, so reloading goes on for as long as they
  // run; the loader's loop ends on nothing else.
  done = true;
  loader.join();
  EXPECT_EQ(mismatches, 0);
}

TEST(LibraryEdges, RunStringReadsNoByteBeyondMaxLength) {
  Library library;
  ASSERT_TRUE(library.ok()) << dlerror();
  const ScratchFolder folder;
  library.setup(MakeTemplates(folder, "base").c_str());

  // The text fills the end of a readable page; the next page may not be read at all.
  const auto pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* mapping =
      mmap(nullptr, 2 * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  auto* pages = static_cast<char*>(mapping);
  // From here any access to the second page raises a fault, so reading a single byte too many ends
  // the test process.
  ASSERT_EQ(mprotect(pages + pageSize, pageSize, PROT_NONE), 0);
  for (const uint32_t length : {1u, 2u, 17u, 4096u}) {
    if (length > pageSize) continue;
    // The last byte lies right before the guarded page: with 4096-byte pages, 17 bytes start at
    // offset 4079 and end at 4095. No terminating zero follows, so only the length can stop the
    // reading.
    char* text = pages + pageSize - length;
    std::memset(text, 'x', length);
    const std::string output = folder / ("guard" + std::to_string(length) + ".html");
    library.runString(output.c_str(), text, length);
    // For length 17 the page footer gives "(17)". The title is empty, which leaves "[1 ]", and the
    // templates' "\n" is expected as "\r\n".
    EXPECT_EQ(ReadFile(output), "<from String 1>\r\n[1 ]" + std::string(length, 'x') + "(" +
                                    std::to_string(length) + ")\r\n</from String 1>\r\n");
  }
  munmap(mapping, 2 * pageSize);
}

TEST(LibraryEdges, AnEmptyBaseFolderIsTheCurrentFolder) {
  Library library;
  ASSERT_TRUE(library.ok()) << dlerror();
  const ScratchFolder folder;
  MakeTemplates(folder, "here");
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(folder.path() / "here");
  library.setup("");
  // Restored before the conversion, so the expected output appears only if setup had already dealt
  // with the folder that was current during its call.
  std::filesystem::current_path(saved);
  const std::string output = folder / "out.html";
  library.runString(output.c_str(), "x", 1);
  EXPECT_EQ(ReadFile(output), "<from String 1>\r\n[1 ]x(1)\r\n</from String 1>\r\n");
}

}  // namespace
