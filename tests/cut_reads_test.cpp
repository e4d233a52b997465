// A code page 932 source read in shares side by side (a conversion on several threads of a source
// that is not mapped) that is cut or grown while it is read: the read failure, whichever share
// meets the cut, and the earlier output as it was.
// This program is linked to kvn_cut_reads, which stands in front of the system's reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/conversion.h"
#include "core/templates.h"
#include "test_support.h"
#include "tests/cut_reads.h"

namespace kvn {
namespace {

constexpr std::string_view kEarlier = "the earlier output\n";

std::string CodePage932Source() {
  std::string bytes;
  while (bytes.size() < (8u << 20) + 5) bytes += "\x82\xA0 a\r\n[SPLIT]\r\n";
  return bytes;
}

TEST(CutReadsTest, SharesReadSideBySideTellOfACut) {
  const std::string source = CodePage932Source();
  const int64_t size = static_cast<int64_t>(source.size());
  const struct {
    const char* what;
    uint64_t after;
    int64_t to;
  } cuts[] = {
      {"cut near the start after its first bytes were read", 1, 1001},
      {"cut to the middle halfway through", source.size() / 2, size / 2 + 3},
      {"short of its last byte after its first bytes were read", 1, size - 1},
      {"short of its last byte once every byte was read", source.size(), size - 1},
      {"grown by a page after its first bytes were read", 1, size + 4096},
  };
  const TemplateSet templates;
  test::ScratchFolder scratch;
  const std::string sourcePath = scratch / "source.txt";
  const std::string outputPath = scratch / "source.html";
  for (const auto& cut : cuts) {
    test::WriteFile(sourcePath, source);
    test::WriteFile(outputPath, kEarlier);
    KvnCutArm(sourcePath.c_str(), cut.after, cut.to);
    EXPECT_EQ(ConvertFile(templates, sourcePath.c_str(), outputPath.c_str(), {.threads = 4}),
              ConversionResult::SourceUnreadable)
        << cut.what;
    EXPECT_TRUE(KvnCutDone()) << cut.what;
    EXPECT_TRUE(test::ReadFile(outputPath) == kEarlier) << cut.what << ": output replaced";
    EXPECT_EQ(scratch.Listing(), "source.html source.txt") << cut.what;
  }
  // Uncut, the same source converts: the failures above are the cuts'.
  KvnCutArm(nullptr, 0, 0);
  test::WriteFile(sourcePath, source);
  EXPECT_EQ(ConvertFile(templates, sourcePath.c_str(), outputPath.c_str(), {.threads = 4}),
            ConversionResult::Converted);
  EXPECT_NE(test::ReadFile(outputPath), kEarlier);
}

}  // namespace
}  // namespace kvn
