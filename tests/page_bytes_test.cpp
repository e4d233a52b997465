// Page text of code page 932 bytes: the block scan and the plain runs against the plain renderer
// on the decoded bytes, on every pair at every parity of a block, every special character at every
// position, and seeded random mixtures.
#include "core/page_bytes.h"

#include <gtest/gtest.h>

#include <string>

#include "core/output_encoding.h"
#include "core/sink.h"
#include "tests/cp932_art.h"
#include "tests/plain_renderer.h"
#include "tests/test_support.h"

namespace kvn {
namespace {

using test::Cp932Filler;
using test::PlainPageText;
using test::PlainText;
using test::Random;

const unsigned char* BytesOf(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Page text three ways: the block scan, the plain runs, and the plain renderer on the decoded
// bytes. Bytes and size count must agree.
void ExpectSamePageText(const std::string& text, const std::string& what) {
  const PlainText plain = PlainPageText(BytesOf(text), text.size(), OutputEncoding::CodePage932);
  MemorySink fast, plainRuns;
  const uint64_t fastCount =
      WritePageText(fast, EncodeTableOf(OutputEncoding::CodePage932), BytesOf(text), text.size());
  const uint64_t plainRunsCount = WritePageTextByteRunsPlain(plainRuns, BytesOf(text), text.size());
  ASSERT_EQ(plain.bytes, plainRuns.str()) << what;
  ASSERT_EQ(plain.count, plainRunsCount) << what;
  ASSERT_EQ(plain.bytes, fast.str()) << what;
  ASSERT_EQ(plain.count, fastCount) << what;
}

TEST(PageBytes, EveryPairAtEveryParityOfABlock) {
  Random random(1);
  for (int lead = 0; lead < 256; ++lead) {
    for (int trail = 0; trail < 256; ++trail) {
      // Each pair at one offset of mixed filler, and with its lead as the last byte of a block
      // and on either side of it.
      const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
      const std::string what = "pair " + std::to_string(lead) + "," + std::to_string(trail);
      ExpectSamePageText(
          Cp932Filler((lead * 7 + trail) % 70, random) + pair + Cp932Filler(40, random), what);
      for (size_t at : {62, 63, 64}) {
        ExpectSamePageText(std::string(at, 'a') + pair + Cp932Filler(40, random), what);
      }
      // As the page's last bytes, where the last block is shorter than 64, just 64, or one more.
      ExpectSamePageText(Cp932Filler((lead * 5 + trail) % 130, random) + pair, what + " last");
      ExpectSamePageText(std::string(62, 'a') + pair, what + " last of a block");
      ExpectSamePageText(std::string(63, 'a') + pair, what + " across the last block");
    }
  }
}

// The kernels of the pairs that leave a run against the plain rule: every lead with every trail
// at every position of a block (the last one's trail beyond it), among other pairs, and seeded
// blocks of leads and trails with random pair marks.
TEST(PageBytes, PairStopKernelsFindWhatThePlainRuleFinds) {
  const auto isLead = [](int b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); };
  const auto kernels = PairStopKernels();
  const auto same = [&](const unsigned char* block, uint64_t pairs) {
    for (const PairStopKernel& kernel : kernels) {
      if (kernel.stops(block, pairs) != kernels[0].stops(block, pairs)) return false;
    }
    return true;
  };
  unsigned char block[65];
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (!isLead(lead)) continue;
    for (int trail = 0; trail < 256; ++trail) {
      for (int at = 0; at < 64; ++at) {
        for (int k = 0; k < 65; k += 2) {
          block[k] = 0x81;  // "　": a pair that stays
          if (k + 1 < 65) block[k + 1] = 0x40;
        }
        block[at] = static_cast<unsigned char>(lead);
        block[at + 1] = static_cast<unsigned char>(trail);
        uint64_t pairs = uint64_t{1} << at;
        for (int k = 0; k < 64; k += 2) {
          if (k != at && k != at + 1 && k + 1 != at) pairs |= uint64_t{1} << k;
        }
        ASSERT_TRUE(same(block, pairs)) << std::hex << lead << " " << trail << " at " << at;
      }
    }
  }
  Random random(5);
  for (int round = 0; round < 20000; ++round) {
    uint64_t leads = 0;
    for (int k = 0; k < 65; ++k) {
      block[k] = static_cast<unsigned char>(random.Below(4) == 0 ? 0x81 + random.Below(4)
                                                                 : random.Below(256));
      if (k < 64 && isLead(block[k])) leads |= uint64_t{1} << k;
    }
    const uint64_t pairs =
        leads & (uint64_t{random.Below(1u << 31)} << 32 | random.Below(1u << 31) |
                 uint64_t{random.Below(2)} << 63 | uint64_t{random.Below(2)} << 31);
    ASSERT_TRUE(same(block, pairs)) << "round " << round;
  }
}

TEST(PageBytes, EverySpecialAtEveryPositionOfABlock) {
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
      std::string text = Cp932Filler(at / 2, random);
      if (at % 2) text += "a";
      text += special;
      text += Cp932Filler(random.Below(80), random);
      ExpectSamePageText(text, std::string("special ") + special + " at " + std::to_string(at));
      // And as the last bytes of the page.
      ExpectSamePageText(text.substr(0, text.size() - text.size() % 3) + special,
                         std::string("special ") + special + " last");
    }
  }
  // The zero byte on its own, which the list above cannot hold.
  ExpectSamePageText(std::string("ab\0\0cd", 6), "zero bytes");
}

TEST(PageBytes, LongAddressesAndRandomMixtures) {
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
        text += Cp932Filler(random.Below(20), random);
      }
    }
    ExpectSamePageText(text, "round " + std::to_string(round));
    // Where the output is not code page 932 the bytes are decoded first.
    MemorySink sink;
    const PlainText plain = PlainPageText(BytesOf(text), text.size(), OutputEncoding::CLocale);
    ASSERT_EQ(
        WritePageText(sink, EncodeTableOf(OutputEncoding::CLocale), BytesOf(text), text.size()),
        plain.count);
    ASSERT_EQ(sink.str(), plain.bytes) << "round " << round << " in the C locale";
  }
}

}  // namespace
}  // namespace kvn
