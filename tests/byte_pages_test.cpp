// Code page 932 collections kept as bytes against the same bytes decoded: the readings must find
// the same pages, and the byte writer must write and count what the unit writer does, on every
// code, every special character at every position of a block, and seeded random mixtures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/collection.h"
#include "core/conversion.h"
#include "core/cp932.h"
#include "core/document.h"
#include "core/page_bytes.h"
#include "core/page_text.h"
#include "core/runtime_encoding.h"
#include "core/sink.h"
#include "core/templates.h"
#include "core/worker_pool.h"
#include "readings/line_break.h"
#include "test_support.h"

namespace kvn {
namespace {

using test::Random;

std::u16string Decoded(const unsigned char* bytes, uint64_t size) {
  std::u16string units(size, u'\0');
  units.resize(cp932::Decode(bytes, size, units.data()));
  return units;
}

const unsigned char* BytesOf(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

class CodePage932Output : public ::testing::Test {
 protected:
  void SetUp() override { SelectRuntimeEncoding(RuntimeEncoding::CodePage932); }
  void TearDown() override { SelectRuntimeEncoding(RuntimeEncoding::CLocale); }
};

// Page text three ways: the block scan, the plain run, and the bytes decoded and written unit by
// unit. Bytes and size count must agree.
void ExpectSamePageText(const std::string& text, const std::string& what) {
  MemorySink fast, plain, decoded;
  const uint16_t* const table = RuntimeEncodeTable();
  const uint64_t fastCount = WritePageText(fast, table, BytesOf(text), text.size());
  const uint64_t plainCount = WritePageTextByteRunsPlain(plain, BytesOf(text), text.size());
  const std::u16string units = Decoded(BytesOf(text), text.size());
  const uint64_t decodedCount = WritePageTextPlain(decoded, table, units.data(), units.size());
  ASSERT_EQ(decoded.str(), plain.str()) << what;
  ASSERT_EQ(decodedCount, plainCount) << what;
  ASSERT_EQ(decoded.str(), fast.str()) << what;
  ASSERT_EQ(decodedCount, fastCount) << what;
}

// Kana, symbols, half-width kana, ASCII and pairs whose trail is an ASCII letter or bracket, so
// that blocks hold leads at every parity.
const char* const kFiller[] = {"\x82\xA0", "\x81\x40", "\x83\x80", "\xB1",     "a",
                               " ",        "\x88\x9F", "\xE0\x40", "\x83\x68", "\x82\x74",
                               "\x81\x5B", "\x81\x5D", "\xFC\x4B", "\x9F\xFC"};

std::string Filler(size_t pieces, Random& random) {
  std::string text;
  for (size_t k = 0; k < pieces; ++k) text += kFiller[random.Below(std::size(kFiller))];
  return text;
}

TEST_F(CodePage932Output, EveryPairAtEveryParityOfABlock) {
  Random random(1);
  for (int lead = 0; lead < 256; ++lead) {
    for (int trail = 0; trail < 256; ++trail) {
      // Each pair at one offset of mixed filler, and with its lead as the last byte of a block
      // and on either side of it.
      const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
      const std::string what = "pair " + std::to_string(lead) + "," + std::to_string(trail);
      ExpectSamePageText(Filler((lead * 7 + trail) % 70, random) + pair + Filler(40, random), what);
      for (size_t at : {62, 63, 64}) {
        ExpectSamePageText(std::string(at, 'a') + pair + Filler(40, random), what);
      }
    }
  }
}

TEST_F(CodePage932Output, EverySpecialAtEveryPositionOfABlock) {
  const char* const specials[] = {"\r\n",
                                  "\r",
                                  "\n",
                                  "<",
                                  ">",
                                  ">>12",
                                  ">>007",
                                  ">>",
                                  ":",
                                  "http://a.b/",
                                  "ttp://x",
                                  "HtTp://x y",
                                  "hhttp://x",
                                  "h\x81\x40ttp://",
                                  "\x83\x68ttp://x",
                                  "\x82\x74tp://x",
                                  "\x82\x68http://x",
                                  "://",
                                  "tp://",
                                  "http://\x82\xA0\x81\x5B/",
                                  "http:/",
                                  "\x81",
                                  "\x81\n",
                                  "\x81\x7F",
                                  "\xEB\x40",
                                  "\xFA\x40",
                                  "\xED\x40",
                                  "\x80",
                                  "\xA0",
                                  "\xFD\xFE\xFF",
                                  "\x85\x40",
                                  "\x81\xFD"};
  Random random(2);
  for (const char* special : specials) {
    for (size_t at = 0; at < 140; ++at) {
      std::string text = Filler(at / 2, random);
      if (at % 2) text += "a";
      text += special;
      text += Filler(random.Below(80), random);
      ExpectSamePageText(text, std::string("special ") + special + " at " + std::to_string(at));
      // And as the last bytes of the page.
      ExpectSamePageText(text.substr(0, text.size() - text.size() % 3) + special,
                         std::string("special ") + special + " last");
    }
  }
  // The zero byte on its own, which the list above cannot hold.
  ExpectSamePageText(std::string("ab\0\0cd", 6), "zero bytes");
}

TEST_F(CodePage932Output, LongAddressesAndRandomMixtures) {
  Random random(3);
  // An address longer than a decoding piece, with pairs across the piece ends.
  std::string address = "http://";
  for (int k = 0; k < 700; ++k) address += k % 3 ? "\x82\xA0" : "a";
  ExpectSamePageText(address + " tail", "long address");
  ExpectSamePageText("x" + address, "long address at the end");

  const char* const pieces[] = {"\r\n",   "\n", "\r", "<", ">",    ">>3",      "http://e.com/x ",
                                "ttp://", ":",  "h",  "t", "\x81", "\xFA\x40", "\x80",
                                "\0"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (uint32_t k = random.Below(60); k > 0; --k) {
      if (random.Below(3) == 0) {
        const char* piece = pieces[random.Below(std::size(pieces))];
        text += piece[0] == '\0' ? std::string(1, '\0') : std::string(piece);
      } else {
        text += Filler(random.Below(20), random);
      }
    }
    ExpectSamePageText(text, "round " + std::to_string(round));
  }
}

// The block scans of the readings over bytes: every start and every position of a mark candidate,
// with "[" also standing where no line break precedes it.
TEST(ByteScans, FindWhatThePlainRulesFind) {
  Random random(6);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    for (uint32_t k = random.Below(120); k > 0; --k) {
      const char* const pieces[] = {"a", "[", "\r", "\n", "\x01", "\x02", "\x82\xA0", "\x81\x5B"};
      text += pieces[random.Below(std::size(pieces))];
    }
    const auto* bytes = BytesOf(text);
    for (uint64_t from = 0; from < text.size(); ++from) {
      ASSERT_EQ(FindMarkAfterBreak(bytes, text.size(), from),
                FindMarkAfterBreakPlain(bytes, text.size(), from))
          << round << " from " << from;
      ASSERT_EQ(FindLineBreak(bytes, text.size(), from),
                FindLineBreakPlain(bytes, text.size(), from));
      ASSERT_EQ(FindUnit(bytes, text.size(), from, 1, 2, u'\n'),
                FindUnitPlain(bytes, text.size(), from, 1, 2, u'\n'));
    }
  }
}

// Collections of random art in every layout, with marks, brackets inside pairs (0x815B, 0x815D
// end in "[" and "]"), control marks and line break variants.
std::string GeneratedCollection(const std::string& layout, Random& random) {
  std::string text;
  for (uint32_t page = random.Below(30) + 1; page > 0; --page) {
    std::string title = Filler(random.Below(6), random);
    if (random.Below(5) == 0) title += "\r\n";
    if (layout == "bracket") text += "[AA][" + title + "]" + Filler(2, random) + "\r\n";
    if (layout == "mojie") text += "[MojieName=" + title + "]\r\n";
    if (layout == "list") text += "[ListName=" + title + "]\n";
    for (uint32_t line = random.Below(8); line > 0; --line) {
      text += Filler(random.Below(30), random);
      if (random.Below(10) == 0) text += "\x81";  // a lead cut off by the line break
      text += random.Below(4) == 0 ? "\n" : (random.Below(8) == 0 ? "\r" : "\r\n");
      if (random.Below(20) == 0) text += "[";
    }
    if (layout == "split") text += random.Below(2) ? "[SPLIT]\r\n" : "[split] \x81\x5D\n";
    if (layout == "mojie" || layout == "list") text += random.Below(4) ? "[END]\r\n" : "";
    if (layout == "control")
      text +=
          "\x01\x01"
          "a\x02\x02" +
          title + "\r\n";
  }
  if (random.Below(4) == 0) text += "[SPLIT]\x81\x5D";  // a last separator ending in a pair
  if (random.Below(4) == 0) text += "[SPLIT]]";
  return text;
}

template <typename Unit>
std::vector<BasicPage<Unit>> PagesOf(const Collection& collection) {
  BasicPageList<Unit> list;
  ForEachPageOf<Unit>(collection, [&](const BasicPage<Unit>& page) { list.Add(page); });
  return list.pages;
}

TEST_F(CodePage932Output, ReadingsFindTheSamePagesInBytesAsInUnits) {
  Random random(4);
  for (const std::string layout : {"plain", "split", "bracket", "control", "mojie", "list"}) {
    for (int round = 0; round < 300; ++round) {
      std::string bytes = GeneratedCollection(layout, random);
      std::u16string units = Decoded(BytesOf(bytes), bytes.size());
      const auto fromUnits = ReadCollection(units.data(), units.size());
      const auto fromBytes =
          ReadCollection(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
      ASSERT_EQ(fromUnits == nullptr, fromBytes == nullptr);
      if (!fromUnits) continue;
      const std::string what = layout + " round " + std::to_string(round);
      ASSERT_EQ(fromUnits->kind, fromBytes->kind) << what;
      ASSERT_EQ(fromUnits->pageCount, fromBytes->pageCount) << what;
      const auto unitPages = PagesOf<char16_t>(*fromUnits);
      const auto bytePages = PagesOf<unsigned char>(*fromBytes);
      ASSERT_EQ(unitPages.size(), bytePages.size()) << what;
      for (size_t k = 0; k < unitPages.size(); ++k) {
        const Page& u = unitPages[k];
        const BytePage& b = bytePages[k];
        ASSERT_EQ(std::u16string(u.text, u.textLength), Decoded(b.text, b.textLength))
            << what << " page " << k;
        ASSERT_EQ(u.title == nullptr, b.title == nullptr) << what << " page " << k;
        if (u.title != nullptr) {
          ASSERT_EQ(std::u16string(u.title, u.titleLength), Decoded(b.title, b.titleLength))
              << what << " title " << k;
        }
      }
      // A control-mark text was rewritten in place in both forms alike.
      ASSERT_EQ(units, Decoded(BytesOf(bytes), bytes.size())) << what;
    }
  }
}

TEST_F(CodePage932Output, DocumentsFromBytesEqualDocumentsFromUnits) {
  TemplateSet templates;
  ParseTemplate("<h1>%FILE_NAME% %PAGE_COUNT%</h1>\n%PAGE_INDEX%\n", templates.header);
  ParseTemplate("<p id=%PAGE_NUM%>%FILE_SIZE% [%PAGE_TITLE%]\n", templates.pageHeader);
  ParseTemplate("</p>%FILE_SIZE%\n", templates.pageFooter);
  ParseTemplate("%PAGE_NUM% %FILE_SIZE% %PAGE_TITLE% %PAGE_COUNT%\n", templates.footer);
  WorkerPool pool(3);
  Random random(5);
  for (const std::string layout : {"plain", "split", "bracket", "control", "mojie", "list"}) {
    for (int round = 0; round < 60; ++round) {
      std::string bytes = GeneratedCollection(layout, random);
      // Now and then a title longer than a decoding piece, with CR LF across a piece's end.
      if (layout == "bracket" && round % 10 == 0) {
        bytes = "[AA][" + std::string(511, 'x') + "\r\n" + Filler(400, random) + "]\r\nart";
      }
      std::u16string units = Decoded(BytesOf(bytes), bytes.size());
      const auto fromUnits = ReadCollection(units.data(), units.size());
      const auto fromBytes =
          ReadCollection(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
      if (!fromUnits) continue;
      for (bool threads : {false, true}) {
        MemorySink unitSink, byteSink;
        ConversionState unitState, byteState;
        unitState.fileName = byteState.fileName = "name";
        unitState.pageCount = fromUnits->pageCount;
        byteState.pageCount = fromBytes->pageCount;
        if (threads) {
          WriteDocument(unitSink, templates, *fromUnits, unitState, &pool);
          WriteDocument(byteSink, templates, *fromBytes, byteState, &pool);
        } else {
          WriteDocument(unitSink, templates, *fromUnits, unitState);
          WriteDocument(byteSink, templates, *fromBytes, byteState);
        }
        ASSERT_EQ(unitSink.str(), byteSink.str()) << layout << " round " << round;
        ASSERT_EQ(unitState.fileSize, byteState.fileSize);
      }
    }
  }
}

}  // namespace
}  // namespace kvn
