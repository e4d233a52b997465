// Shared parts of the fuzz targets.
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <system_error>

#include "core/collection.h"
#include "core/cp932.h"
#include "core/html_text.h"
#include "core/output_encoding.h"
#include "core/page_bytes.h"
#include "core/page_text.h"
#include "core/scan.h"
#include "tests/plain_renderer.h"

namespace kvn::fuzz {
namespace {

// Splitting a document at these two bytes leaves each piece starting with its marker's letter,
// which is what CheckDocument tests.
constexpr std::string_view kMarker = "<\x01";

// The document being checked, shown with a failure when KVN_FUZZ_SHOW is set.
std::string_view gDocument;

// The whole text must be digits: from_chars takes no space or plus sign, and the end test refuses
// a remainder. So "12" passes, while "12x", " 12" and a value over 64 bits fail.
bool ParseNumber(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// "N:M..." as numbers; false unless every field is one.
bool ParseNumbers(std::string_view text, std::vector<uint64_t>& values) {
  values.clear();
  // Split gives at least one field, so an empty text fails on its empty field instead of passing
  // with no numbers. "3:120" gives {3, 120}; after a failure, `values` holds the fields before the
  // bad one.
  for (std::string_view field : Split(text, ":")) {
    uint64_t value = 0;
    if (!ParseNumber(field, value)) return false;
    values.push_back(value);
  }
  return true;
}

// Bytes are replaced one for one, so the free part keeps its length up to the suffix. Only a part
// in front of markers gets the stricter treatment, since what follows the last marker of its file
// cannot damage it. For example, "50%" has one percent sign and becomes "50%%%_%": the added sign
// closes the pair, then the closing reference follows.
std::string Sanitized(std::string_view part, bool beforeMarker) {
  std::string out(part);
  size_t percents = 0;
  for (char& c : out) {
    if (c == '\x01') c = '\x02';
    if (beforeMarker && c == '\x1A') c = '\x1B';
    if (c == '%') ++percents;
  }
  if (!beforeMarker) return out;
  // "%" signs pair with the next one, so an even count leaves the marker's own references intact;
  // the unmatched "%_%" then ends any literal whose zero byte would swallow the marker.
  if (percents % 2 != 0) out += '%';
  return out + "%_%";
}

// Owns the folder for the life of the object. A normal exit runs the destructor, but the abort in
// Fail does not, so the files of a failed run stay on disk.
struct Scratch {
  Scratch() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device random;
    for (;;) {
      char name[32];
      std::snprintf(name, sizeof name, "kvn-fuzz-%08x", static_cast<unsigned>(random()));
      path = base / name;
      std::error_code error;
      // For a name already taken by a folder, create_directory returns false without an error, and
      // the loop draws another name. This keeps two processes out of the same folder. A real error
      // ends the loop through Fail.
      if (std::filesystem::create_directory(path, error)) break;
      if (error) Fail("cannot make a scratch folder");
    }
  }
  ~Scratch() {
    // The error_code overload keeps a failed removal from throwing out of a destructor; the error
    // is ignored.
    std::error_code error;
    std::filesystem::remove_all(path, error);
  }
  std::filesystem::path path;
};

}  // namespace

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  if (std::getenv("KVN_FUZZ_SHOW") != nullptr) {
    // Written by length, since a document may hold zero bytes that would end a C string early.
    std::fwrite(gDocument.data(), 1, gDocument.size(), stderr);
    std::fputc('\n', stderr);
  }
  std::abort();
}

const std::filesystem::path& ScratchFolder() {
  // Built by the first call and shared by all later ones, so the returned reference holds until
  // static objects are destroyed.
  static const Scratch scratch;
  return scratch.path;
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  // Truncation matters because the targets reuse the same paths: a shorter text must not keep the
  // tail of a longer earlier one.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write a scratch file");
}

bool ReadFile(const std::filesystem::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  // `bytes` is left as it was when the file cannot be opened. An existing empty file still returns
  // true, so callers can tell "no output" from "empty output".
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// N separators give N + 1 parts, empty ones included: "a|#||#|b" split at "|#|" gives "a", "" and
// "b". The parts are views into the caller's bytes, which must outlive them. `separator` must not
// be empty, since it would be found at 0 forever and the loop would never end.
std::vector<std::string_view> Split(std::string_view input, std::string_view separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = input.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(input.substr(0, at));
    input.remove_prefix(at + separator.size());
  }
  parts.push_back(input);
  return parts;
}

// The page header ends with marker 'p' and the page footer starts with 'Q', so the piece between
// them is exactly one page's text. Free parts therefore sit before the markers in the two headers
// and after them in the two footers, where they land in pieces whose text is not compared.
MarkedTemplates MakeMarkedTemplates(std::string_view header, std::string_view footer,
                                    std::string_view pageHeader, std::string_view pageFooter) {
  MarkedTemplates t;
  const auto mark = [](char letter) { return std::string{'<', '\x01', letter}; };
  t.header = Sanitized(header, true) + mark('H') + "%PAGE_COUNT%:%FILE_NAME%" + mark('h');
  t.pageHeader = Sanitized(pageHeader, true) + mark('P') + "%PAGE_NUM%:%FILE_SIZE%" + mark('p');
  t.pageFooter = mark('Q') + "%PAGE_NUM%:%FILE_SIZE%" + mark('q') + Sanitized(pageFooter, false);
  t.footer =
      mark('F') + "%PAGE_NUM%:%FILE_SIZE%:%PAGE_COUNT%" + mark('f') + Sanitized(footer, false);
  return t;
}

void WriteAndLoadTemplates(const std::filesystem::path& folder, const MarkedTemplates& templates,
                           TemplateSet& set) {
  // Pairs each file name with the text to write and the list to load it into. `folder` must
  // already exist, as opening a file for writing does not create it.
  const std::pair<const char*, std::pair<const std::string*, SegmentList*>> files[] = {
      {"header.html", {&templates.header, &set.header}},
      {"footer.html", {&templates.footer, &set.footer}},
      {"pageheader.html", {&templates.pageHeader, &set.pageHeader}},
      {"pagefooter.html", {&templates.pageFooter, &set.pageFooter}},
  };
  for (const auto& [name, slot] : files) {
    const std::filesystem::path path = folder / name;
    WriteFile(path, *slot.first);
    if (LoadTemplate(path.string().c_str(), *slot.second) != TemplateLoadStatus::Loaded) {
      Fail("a written template did not load");
    }
  }
}

// Renders the reference pages first, then walks the document's pieces once, in order. One page
// with a count of 5 must give H "1:name", h, P "1:0", p with the text, Q "1:5", q, F "1:5:1" and
// f.
void CheckDocument(std::string_view document, const Collection& collection,
                   std::string_view expectedName, OutputEncoding encoding) {
  gDocument = document;
  std::vector<test::PlainText> pages;
  ForEachPage(collection, [&](const Page& page) {
    if (page.text == nullptr && page.textLength != 0) Fail("a page without text has a length");
    pages.push_back(test::PlainPageText(page.text, page.textLength, encoding));
  });
  if (pages.size() != collection.pageCount) Fail("the walk and pageCount disagree");

  std::vector<std::string_view> pieces = Split(document, kMarker);
  // Split returns at least one part, so there is something to erase. A document without markers
  // leaves no pieces, and the first take fails.
  pieces.erase(pieces.begin());  // the free part of the header, before its first marker
  size_t next = 0;
  // Consumes the next piece if it has the expected letter and returns what follows that letter.
  // Since Fail does not return, callers need no check of their own.
  const auto take = [&](char letter) {
    if (next == pieces.size() || pieces[next].empty() || pieces[next][0] != letter) {
      Fail("the markers are not in document order");
    }
    return pieces[next++].substr(1);
  };
  std::vector<uint64_t> numbers;

  const std::string_view head = take('H');
  // The first colon ends the count, and everything after it belongs to the name, even further
  // colons.
  const size_t colon = head.find(':');
  uint64_t printedCount = 0;
  if (colon == std::string_view::npos || !ParseNumber(head.substr(0, colon), printedCount)) {
    Fail("PAGE_COUNT is not a number");
  }
  if (head.substr(colon + 1) != expectedName) Fail("FILE_NAME differs from the plain rule");
  take('h');

  uint64_t size = 0;
  uint64_t written = 0;
  // Driven by the document rather than by the number of reference pages, so surplus pages and
  // missing pages each reach their own check.
  while (next < pieces.size() && !pieces[next].empty() && pieces[next][0] == 'P') {
    if (written == pages.size()) Fail("more pages written than the collection holds");
    // The index is the old value of `written`; afterwards it is the page's number counted from 1,
    // as PAGE_NUM prints it.
    const test::PlainText& page = pages[written++];
    if (!ParseNumbers(take('P'), numbers) || numbers.size() != 2) Fail("page header fields");
    if (numbers[0] != written) Fail("PAGE_NUM in a page header");
    // A page header shows the total before its own page, so the first one must print 0.
    if (numbers[1] != size) Fail("FILE_SIZE in a page header differs from the reference count");
    const std::string_view text = take('p');
    if (text.find_first_of("\r\n") != std::string_view::npos) Fail("CR or LF in page text");
    if (text != page.bytes) Fail("page text differs from the plain rule");
    // Must come between the two size checks, because a page footer includes its own page. With
    // counts 5 and 7, the headers print 0 and 5, the footers 5 and 12.
    size += page.count;
    if (!ParseNumbers(take('Q'), numbers) || numbers.size() != 2) Fail("page footer fields");
    if (numbers[0] != written) Fail("PAGE_NUM in a page footer");
    if (numbers[1] != size) Fail("FILE_SIZE in a page footer differs from the reference count");
    take('q');
  }
  if (written != pages.size()) Fail("fewer pages written than the collection holds");
  if (printedCount != written) Fail("PAGE_COUNT differs from the pages written");

  if (!ParseNumbers(take('F'), numbers) || numbers.size() != 3) Fail("footer fields");
  if (numbers[0] != written) Fail("PAGE_NUM in the footer is not the last page's");
  if (numbers[1] != size) Fail("FILE_SIZE in the footer differs from the reference count");
  if (numbers[2] != printedCount) Fail("PAGE_COUNT changed during the document");
  take('f');
  if (next != pieces.size()) Fail("markers after the footer");
}

namespace {

// The same bytes as an undecoded collection: the same pages as their decoded units, and the
// same page texts and titles written from them.
void CheckBytesAsUnits(std::string_view sourceBytes, std::u16string units) {
  const uint16_t* const table = EncodeTableOf(OutputEncoding::CodePage932);
  // ReadCollection is given writable data, so the bytes are copied here and `units` arrives by
  // value; the caller's buffers are not touched.
  std::string byteCopy(sourceBytes);
  const auto fromBytes =
      ReadCollection(reinterpret_cast<unsigned char*>(byteCopy.data()), byteCopy.size());
  const auto fromUnits = ReadCollection(units.data(), units.size());
  if ((fromBytes == nullptr) != (fromUnits == nullptr)) Fail("bytes and units differ in emptiness");
  if (fromBytes == nullptr) return;
  if (fromBytes->kind != fromUnits->kind || fromBytes->pageCount != fromUnits->pageCount) {
    Fail("bytes and units read as different collections");
  }
  // Each sink collects every page's text and title in walk order, so a single comparison covers
  // the whole collection.
  MemorySink byteSink, unitSink;
  ForEachPage(*fromBytes, [&](const BytePage& page) {
    WritePageText(byteSink, table, page.text, page.textLength);
    WriteTitleText(byteSink, OutputEncoding::CodePage932, page.title, page.titleLength);
  });
  ForEachPage(*fromUnits, [&](const Page& page) {
    WritePageText(unitSink, table, page.text, page.textLength);
    WriteTitleText(unitSink, OutputEncoding::CodePage932, page.title, page.titleLength);
  });
  if (byteSink.str() != unitSink.str()) Fail("pages of bytes differ from pages of units");
}

}  // namespace

// `text` need not be the code page 932 decoding of `sourceBytes`: callers pass the units of their
// own reading. The decoding and byte checks therefore use only the bytes, and the later ones only
// `text`.
void CheckFastPaths(std::string_view sourceBytes, const char16_t* text, uint64_t length) {
  // Decoding: the block decoder against the byte-by-byte rule, on the bytes as code page 932.
  const auto* bytes = reinterpret_cast<const unsigned char*>(sourceBytes.data());
  // Code page 932 uses one or two bytes per character, so one unit per byte is the room provided.
  // Each string then shrinks to the count its decoder returns, which makes the comparison cover
  // length as well as content.
  std::u16string fast(sourceBytes.size(), u'\0');
  std::u16string plain(sourceBytes.size(), u'\0');
  fast.resize(cp932::Decode(bytes, sourceBytes.size(), fast.data()));
  plain.resize(cp932::DecodePlain(bytes, sourceBytes.size(), plain.data()));
  if (fast != plain) Fail("block decoding differs from the plain rule");

  CheckBytesAsUnits(sourceBytes, fast);
  for (const OutputEncoding encoding :
       {OutputEncoding::CLocale, OutputEncoding::CLocaleBytes, OutputEncoding::CodePage932}) {
    const uint16_t* const table = EncodeTableOf(encoding);
    const test::PlainText expected = test::PlainPageText(bytes, sourceBytes.size(), encoding);
    MemorySink sink;
    // The left side of || runs first, so the sink is already filled when its content is compared.
    // The returned count is checked too, since FILE_SIZE is summed from such counts.
    if (WritePageText(sink, table, bytes, sourceBytes.size()) != expected.count ||
        sink.str() != expected.bytes) {
      Fail("page text of bytes differs from the plain renderer");
    }
  }
  MemorySink runsSink;
  const test::PlainText expected =
      test::PlainPageText(bytes, sourceBytes.size(), OutputEncoding::CodePage932);
  // This writer takes no table, so it is compared with the code page 932 rendering alone.
  if (WritePageTextByteRunsPlain(runsSink, bytes, sourceBytes.size()) != expected.count ||
      runsSink.str() != expected.bytes) {
    Fail("page text of bytes by plain runs differs from the plain renderer");
  }
  // Without decoded text the byte checks above still count; the rest needs units to read.
  if (text == nullptr) return;

  // Page text: both run writers against the plain renderer, in every table.
  for (const OutputEncoding encoding :
       {OutputEncoding::CLocale, OutputEncoding::CLocaleBytes, OutputEncoding::CodePage932}) {
    const uint16_t* const table = EncodeTableOf(encoding);
    const test::PlainText expected = test::PlainPageText(text, length, encoding);
    MemorySink fastSink, plainSink;
    const uint64_t fastCount = WritePageText(fastSink, table, text, length);
    const uint64_t plainCount = WritePageTextPlain(plainSink, table, text, length);
    if (fastCount != expected.count || fastSink.str() != expected.bytes) {
      Fail("page text differs from the plain renderer");
    }
    if (plainCount != expected.count || plainSink.str() != expected.bytes) {
      Fail("page text by plain runs differs from the plain renderer");
    }
  }
  {
    // UTF-8 has a writer of its own without a table, so it stands outside the loop.
    const test::PlainText expected = test::PlainPageText(text, length, OutputEncoding::Utf8);
    MemorySink sink;
    if (WritePageTextUtf8(sink, text, length) != expected.count || sink.str() != expected.bytes) {
      Fail("UTF-8 page text differs from the plain renderer");
    }
  }

  // The block scans of the readings, from every start position of the first units.
  const uint64_t starts = std::min<uint64_t>(length, 64);
  for (uint64_t from = 0; from < starts; ++from) {
    if (FindLineBreak(text, length, from) != FindLineBreakPlain(text, length, from)) {
      Fail("line-break search differs from the plain rule");
    }
    if (FindUnit(text, length, from, 1, 2, u'\n') !=
        FindUnitPlain(text, length, from, 1, 2, u'\n')) {
      Fail("control-mark search differs from the plain rule");
    }
    if (FindMarkAfterBreak(text, length, from) != FindMarkAfterBreakPlain(text, length, from)) {
      Fail("mark search differs from the plain rule");
    }
  }
}

}  // namespace kvn::fuzz
