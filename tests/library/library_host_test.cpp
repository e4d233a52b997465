// The library as a host sees it: every case runs kvn_host, which loads the library file at run
// time and binds the four exports by name, and checks the HTML files byte for byte.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using kvn::test::Exists;
using kvn::test::kAddressSanitizer;
using kvn::test::ReadFile;
using kvn::test::ScratchFolder;
using kvn::test::WriteFile;

constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);

// A host argument that stands for exactly these bytes.
std::string Arg(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string arg = "@hex:";
  for (const char c : bytes) {
    arg += kHex[static_cast<unsigned char>(c) >> 4];
    arg += kHex[static_cast<unsigned char>(c) & 0xF];
  }
  return arg;
}
const std::string kNull = "@null";

std::string Quote(const std::string& word) {
#ifdef _WIN32
  return "\"" + word + "\"";
#else
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
#endif
}

// Runs the host on the library with these commands; true when it ran them all. `shellPrefix` goes
// before the host on its command line.
bool Host(const std::vector<std::string>& commands, const std::string& shellPrefix = "") {
  std::string line = shellPrefix + Quote(KVN_HOST_PATH) + " " + Quote(KVN_LIBRARY_PATH);
  for (const std::string& word : commands) line += " " + Quote(word);
#ifdef _WIN32
  line = "\"" + line + "\"";  // cmd strips one pair of outer quotes
#endif
  return std::system(line.c_str()) == 0;
}

struct TemplateFile {
  const char* name;
  std::string_view bytes;
};

// Templates without TIME, so that whole documents compare exactly.
const std::initializer_list<TemplateFile> kTemplatesA = {
    {"header.html", "A %FILE_NAME% %PAGE_COUNT%\n"},
    {"pageheader.html", "<p%PAGE_NUM%>"},
    {"pagefooter.html", "</p>\n"},
    {"footer.html", "/A\n"},
};
// A document of text "x" under kTemplatesA; text mode turns each LF into CR LF.
std::string UnderA(std::string_view fileName) {
  return "A " + std::string(fileName) + " 1\r\n<p1>x</p>\r\n/A\r\n";
}

class LibraryHostTest : public ::testing::Test {
 protected:
  // A folder holding "template" with these files.
  std::string TemplateBase(const std::string& name, std::initializer_list<TemplateFile> files) {
    const std::string base = folder_ / name;
    std::filesystem::create_directories(std::filesystem::path(base) / "template");
    for (const TemplateFile& file : files) {
      WriteFile((std::filesystem::path(base) / "template" / file.name).string(), file.bytes);
    }
    return base;
  }

  // The bytes of the file, or nullopt when there is none.
  static std::optional<std::string> Output(const std::string& path) {
    if (!Exists(path)) return std::nullopt;
    return ReadFile(path);
  }

  ScratchFolder folder_;
};

TEST_F(LibraryHostTest, TemplatesFollowTheCallingOrder) {
  const std::string a = TemplateBase("a", kTemplatesA);
  const std::string b = TemplateBase(
      "b",
      {{"header.html", "B %FILE_NAME%\n"}, {"pageheader.html", "["}, {"pagefooter.html", "]\n"}});
  const std::string none = folder_ / "none";  // holds no "template" folder
  std::filesystem::create_directories(none);

  std::vector<std::string> commands;
  const auto convert = [&](const std::string& out) {
    commands.insert(commands.end(), {"string", Arg(folder_ / out), Arg("x"), "9"});
  };
  convert("before-setup.html");
  commands.insert(commands.end(), {"setup", Arg(a)});
  convert("a.html");
  commands.insert(commands.end(), {"cleanup"});
  convert("after-cleanup.html");
  commands.insert(commands.end(), {"setup", Arg(b)});
  convert("b-without-footer.html");
  commands.insert(commands.end(), {"setup", Arg(none)});
  convert("no-template-folder.html");
  ASSERT_TRUE(Host(commands));

  const struct {
    const char* out;
    std::string expected;
  } cases[] = {
      {"before-setup.html", "x"},
      {"a.html", UnderA("from String")},
      {"after-cleanup.html", UnderA("from String")},
      {"b-without-footer.html", "B from String\r\n[x]\r\n"},
      {"no-template-folder.html", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(Output(folder_ / c.out), c.expected) << c.out;
}

TEST_F(LibraryHostTest, UnloadingDestroysTheTemplates) {
  const std::string a = TemplateBase("a", kTemplatesA);
  const std::string out = folder_ / "out.html";
  ASSERT_TRUE(Host({"setup", Arg(a), "reload", "string", Arg(out), Arg("x"), "1"}));
  EXPECT_EQ(Output(out), "x");
}

TEST_F(LibraryHostTest, MaxLengthCountsBytesUpToTheTerminator) {
  const struct {
    std::string_view text;
    uint32_t maxLength;
    std::optional<std::string> expected;
  } cases[] = {
      {"abcdef", 0, std::nullopt},
      {"abcdef", 3, "abc"},
      {"abcdef", 6, "abcdef"},
      {"abcdef", 7, "abcdef"},
      {"abcdef", UINT32_MAX, "abcdef"},
      {"", 5, std::nullopt},
      {"\x82\xA0\x82\xA2", 3, "\x82\xA0\x82"},  // a double-byte character is two characters
  };
  std::vector<std::string> commands;
  for (size_t i = 0; i < std::size(cases); ++i) {
    commands.insert(commands.end(), {"string", Arg(folder_ / (std::to_string(i) + ".html")),
                                     Arg(cases[i].text), std::to_string(cases[i].maxLength)});
  }
  ASSERT_TRUE(Host(commands));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Output(folder_ / (std::to_string(i) + ".html")), cases[i].expected)
        << "maxLength " << cases[i].maxLength << " of " << cases[i].text.size() << " bytes";
  }
}

// The library stays in the "C" locale: string bytes come back as they were, while a file decoded
// from code page 932 or UTF-16 has characters beyond ASCII, which it writes as references.
TEST_F(LibraryHostTest, JapaneseTextPassesThroughStringsAndBecomesReferencesFromFiles) {
  // A, あ, 表 and ゾ (second bytes 0x5C and 0x5D), half-width ｱ, then "<".
  const std::string cp932 = "A\x82\xA0\x95\x5C\x83\x5D\xB1<";
  const std::string cp932File = folder_ / "cp932.txt";
  WriteFile(cp932File, cp932);
  const std::string utf16File = folder_ / "utf16.txt";
  WriteFile(utf16File, std::string("\xFF\xFE\xE9\x00\x42\x30", 6));  // é あ

  ASSERT_TRUE(Host({"string", Arg(folder_ / "string.html"), Arg(cp932), "100",  //
                    "run", Arg(cp932File), Arg(folder_ / "cp932.html"),         //
                    "run", Arg(utf16File), Arg(folder_ / "utf16.html")}));
  EXPECT_EQ(Output(folder_ / "string.html"), "A\x82\xA0\x95\x5C\x83\x5D\xB1&lt;");
  EXPECT_EQ(Output(folder_ / "cp932.html"), "A&#x3042;&#x8868;&#x30be;&#xff71;&lt;");
  EXPECT_EQ(Output(folder_ / "utf16.html"), "&#x00e9;&#x3042;");
}

// A decoded character from U+0080 to U+00FF is no byte of the Shift_JIS page either: B4 would
// read as a half-width kana there, F7 or E9 as a lead byte taking the byte after it. In text and
// titles it is a reference, in an address "?"; a string's bytes 0x80-0xFF stay as they were.
TEST_F(LibraryHostTest, DecodedLatinCharactersBecomeReferencesAndStringBytesStay) {
  const std::string a =
      TemplateBase("a", {{"pageheader.html", "[%PAGE_TITLE%]"}, {"pagefooter.html", "\n"}});
  // (´･ω･`) × ° ± ÷ ¨ ¶ § あ, a title with ´, and an address with ÷.
  const std::string cp932 =
      "[AA][\x81\x4C]\r\n(\x81\x4C\xA5\x83\xD6\xA5\x81\x4D) \x81\x7E\x81\x8B\x81\x7D"
      "\x81\x80\x81\x4E\x81\xF7\x81\x98\x82\xA0 http://x/\x81\x80";
  const std::string cp932File = folder_ / "cp932.txt";
  WriteFile(cp932File, cp932);
  const std::string utf8File = folder_ / "utf8.txt";
  WriteFile(utf8File, "caf\xC3\xA9 \xE3\x81\x82");  // café あ, unmarked
  std::string highBytes;
  for (int byte = 0x80; byte <= 0xFF; ++byte) highBytes += static_cast<char>(byte);

  ASSERT_TRUE(Host({"setup", Arg(a),                                                //
                    "run", Arg(cp932File), Arg(folder_ / "cp932.html"),             //
                    "run", Arg(utf8File), Arg(folder_ / "utf8.html"),               //
                    "string", Arg(folder_ / "string.html"), Arg(highBytes), "200",  //
                    "string", Arg(folder_ / "cp932-string.html"), Arg(cp932), "200"}));
  EXPECT_EQ(Output(folder_ / "cp932.html"),
            "[&#x00b4;](&#x00b4;&#xff65;&#x03c9;&#xff65;&#xff40;) "
            "&#x00d7;&#x00b0;&#x00b1;&#x00f7;&#x00a8;&#x00b6;&#x00a7;&#x3042; "
            "<a href=\"http://x/?\">http://x/?</a>\r\n");
  EXPECT_EQ(Output(folder_ / "utf8.html"), "[]caf&#x00e9; &#x3042;\r\n");
  EXPECT_EQ(Output(folder_ / "string.html"), "[]" + highBytes + "\r\n");
  EXPECT_EQ(Output(folder_ / "cp932-string.html"),
            "[\x81\x4C](\x81\x4C\xA5\x83\xD6\xA5\x81\x4D) \x81\x7E\x81\x8B\x81\x7D"
            "\x81\x80\x81\x4E\x81\xF7\x81\x98\x82\xA0 "
            "<a href=\"http://x/\x81\x80\">http://x/\x81\x80</a>\r\n");
}

TEST_F(LibraryHostTest, SourceFileNamesAreUsedAsGiven) {
  const std::string a = TemplateBase("a", kTemplatesA);
  const struct {
    std::string_view name;
    std::string_view stem;
    std::string_view written;  // FILE_NAME as the page shows it
  } cases[] = {
      {"plain.txt", "plain", "plain"},
      {"b.c.txt", "b.c", "b.c"},
      {"\x95\x5C.txt", "\x95\x5C", "\x95\x5C"},  // 表 in code page 932: bytes as they are
      {"\x83\x5C\x83\x74\x83\x67.txt", "\x83\x5C\x83\x74\x83\x67",
       "\x83\x5C\x83\x74\x83\x67"},                       // ソフト
      {"\xE8\xA1\xA8.txt", "\xE8\xA1\xA8", "&#x8868;"},   // 表 in UTF-8, beyond the "C" locale
      {"caf\xC3\xA9.txt", "caf\xC3\xA9", "caf&#x00e9;"},  // and so is é
      {"a&b'.txt", "a&b'", "a&amp;b&#39;"},
  };
  std::vector<std::string> commands = {"setup", Arg(a)};
  for (const auto& c : cases) {
    WriteFile(folder_ / c.name, "x");
    commands.insert(commands.end(),
                    {"run", Arg(folder_ / c.name), Arg(folder_ / (std::string(c.stem) + ".html"))});
  }
  ASSERT_TRUE(Host(commands));
  for (const auto& c : cases) {
    EXPECT_EQ(Output(folder_ / (std::string(c.stem) + ".html")), UnderA(c.written)) << c.name;
  }
}

TEST_F(LibraryHostTest, NullArgumentsWriteNothing) {
  const std::string a = TemplateBase("a", kTemplatesA);
  const std::string source = folder_ / "source.txt";
  WriteFile(source, "x");
  const std::string out = folder_ / "out.html";
  ASSERT_TRUE(Host({"setup", Arg(a),                 //
                    "run", kNull, Arg(out),          //
                    "run", Arg(source), kNull,       //
                    "string", kNull, Arg("x"), "1",  //
                    "string", Arg(out), kNull, "5",  //
                    "run", Arg(source), Arg(folder_ / "after.html")}));
  EXPECT_FALSE(Exists(out));
  EXPECT_EQ(Output(folder_ / "after.html"), UnderA("source"));
  EXPECT_EQ(folder_.Listing(), "a after.html source.txt");
}

#ifndef _WIN32
// What stands at the output path and is no regular file keeps its place: no page replaces it, and
// the next conversion goes on as ever.
void ExpectNotReplaced(const ScratchFolder& folder, const std::string& special) {
  struct stat before {};
  ASSERT_EQ(::stat(special.c_str(), &before), 0);
  const std::string source = folder / "source.txt";
  WriteFile(source, "x");
  ASSERT_TRUE(Host({"run", Arg(source), Arg(special),       //
                    "string", Arg(special), Arg("x"), "1",  //
                    "run", Arg(source), Arg(folder / "after.html")}));
  struct stat after {};
  ASSERT_EQ(::stat(special.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_rdev, before.st_rdev);
  EXPECT_EQ(ReadFile(folder / "after.html"), "x");
  EXPECT_EQ(folder.Listing(),
            "after.html " + std::filesystem::path(special).filename().string() + " source.txt");
}

TEST_F(LibraryHostTest, APipeAtTheOutputPathIsNotReplaced) {
  const std::string pipe = folder_ / "pipe.html";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  ExpectNotReplaced(folder_, pipe);
}

TEST_F(LibraryHostTest, ADeviceAtTheOutputPathIsNotReplaced) {
  // The numbers of the null device, which a root host once lost to a page.
  const std::string device = folder_ / "null";
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "this system does not let the test make a device node (root only)";
  }
  ExpectNotReplaced(folder_, device);
}
#endif

TEST_F(LibraryHostTest, BaseFolderIsJoinedAsText) {
  const std::string a = TemplateBase("a", kTemplatesA);
  std::string deep = folder_.path().string();
  while (deep.size() < 5000) deep += kSeparator + std::string("abcdefghijklmn");
  const struct {
    const char* label;
    std::string base;
    std::string expected;
  } cases[] = {
      {"trailing separator", Arg(a + kSeparator), UnderA("from String")},
      {"null", kNull, "x"},
      {"longer than a path", Arg(deep), "x"},
      {"name longer than a file name", Arg(folder_ / std::string(3000, 'n')), "x"},
  };
  // Each case follows a working setup, so that an emptied set shows.
  std::vector<std::string> commands;
  for (size_t i = 0; i < std::size(cases); ++i) {
    commands.insert(commands.end(), {"setup", Arg(a), "setup", cases[i].base, "string",
                                     Arg(folder_ / (std::to_string(i) + ".html")), Arg("x"), "1"});
  }
  ASSERT_TRUE(Host(commands));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Output(folder_ / (std::to_string(i) + ".html")), cases[i].expected) << cases[i].label;
  }
}

// About `size` bytes of lines of "あ" in the encoding, with a [SPLIT] line now and then.
std::string LargeSource(std::string_view encoding, size_t size) {
  const bool utf16 = encoding == "utf16";
  const std::string character = utf16                ? "\x42\x30"
                                : encoding == "utf8" ? "\xe3\x81\x82"
                                                     : "\x82\xa0";
  const auto ascii = [&](std::string_view text) {
    std::string bytes;
    for (const char c : text) {
      bytes += c;
      if (utf16) bytes += '\0';
    }
    return bytes;
  };
  std::string line;
  for (int k = 0; k < 40; ++k) line += character;
  line += ascii("<>>1\r\n");
  std::string bytes = utf16 ? "\xFF\xFE" : "";
  for (int n = 0; bytes.size() < size; ++n) bytes += n % 20 == 19 ? ascii("[SPLIT]\r\n") : line;
  return bytes;
}

// Under a limit on its address space, a source that does not fit writes nothing (no temporary
// file either), and the host goes on: the conversions after it write their pages. From a limit
// that leaves no room for the large sources to one where some fit.
TEST_F(LibraryHostTest, ASourceThatDoesNotFitWritesNothingAndTheHostGoesOn) {
#ifdef _WIN32
  GTEST_SKIP() << "no limit on the address space to set here";
#endif
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  const std::string a = TemplateBase("a", kTemplatesA);
  const std::string small = folder_ / "small.txt";
  WriteFile(small, "x");
  std::vector<std::string> large;
  for (const char* encoding : {"utf8", "cp932", "utf16"}) {
    large.push_back(folder_ / (std::string(encoding) + ".txt"));
    WriteFile(large.back(), LargeSource(encoding, 12u << 20));
  }
  const auto commands = [&](const std::filesystem::path& out) {
    std::filesystem::create_directories(out);
    std::vector<std::string> list{"setup", Arg(a)};
    for (const std::string& source : large) {
      const std::string name = std::filesystem::path(source).stem().string() + ".html";
      list.insert(list.end(), {"run", Arg(source), Arg((out / name).string()), "run", Arg(small),
                               Arg((out / "small.html").string())});
    }
    list.insert(list.end(), {"string", Arg((out / "text.html").string()), Arg("x"), "1"});
    return list;
  };
  const std::filesystem::path reference = folder_.path() / "reference";
  ASSERT_TRUE(Host(commands(reference)));
  for (const long mebibytes : {16, 24, 32, 48}) {
    SCOPED_TRACE(std::to_string(mebibytes) + " MiB of address space");
    const std::filesystem::path out = folder_.path() / ("out" + std::to_string(mebibytes));
    ASSERT_TRUE(Host(commands(out), "ulimit -v " + std::to_string(mebibytes << 10) + " && "));
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
      const std::string name = entry.path().filename().string();
      written.push_back(name);
      EXPECT_EQ(ReadFile(entry.path().string()), ReadFile((reference / name).string())) << name;
    }
    EXPECT_EQ(Output((out / "small.html").string()), UnderA("small"));
    EXPECT_EQ(Output((out / "text.html").string()), UnderA("from String"));
    if (mebibytes == 16) {
      EXPECT_EQ(written.size(), 2u) << "no room for any large source";
    }
  }
}

}  // namespace
