// What the parts of a document share: the labels of a part from the pages read ahead, the same
// bytes as from the pages kept, for a collection whose pages are read anew on every walk; and the
// index rendered once, the same bytes as each part walking the collection.
#include "core/part_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/collection.h"
#include "core/conversion.h"
#include "core/document.h"
#include "core/parts.h"
#include "core/sink.h"
#include "core/templates.h"
#include "core/worker_pool.h"

namespace kvn {
namespace {

// Each part's bytes apart.
class PartsInMemory final : public PartBreaks {
 public:
  explicit PartsInMemory(const PartLinks& links) : links_(links) {}
  void Next(Sink& sink) override {
    parts.push_back(static_cast<MemorySink&>(sink).Take());
    sink.SetPart(&links_, parts.size());
  }
  std::vector<std::string> parts;

 private:
  const PartLinks& links_;
};

std::vector<std::string> Parts(const TemplateSet& templates, const Collection& collection,
                               uint64_t split, WorkerPool* pool) {
  const PartLinks links =
      MakePartLinks("a.html", split, collection.pageCount, OutputEncoding::Utf8);
  PartsInMemory breaks(links);
  MemorySink sink;
  sink.SetPart(&links, 0);
  ConversionState state;
  state.pageCount = collection.pageCount;
  state.encoding = OutputEncoding::Utf8;
  WriteDocument(sink, templates, collection, state, pool, &breaks);
  breaks.parts.push_back(sink.Take());
  EXPECT_EQ(state.partPages, nullptr);
  return breaks.parts;
}

TEST(PartPages, LabelsOfPartsReadAheadAreThoseOfKeptPages) {
  // More pages than are kept, each labelled by its number, and some without a label.
  std::u16string text;
  constexpr size_t kPictures = 300000;
  for (size_t k = 0; k < kPictures; ++k) {
    text += k % 7 == 0 ? u"--" : u"p" + std::u16string(1, static_cast<char16_t>(u'a' + k % 26));
    text += u"\r\n[SPLIT]\r\n";
  }
  const auto walked = ReadCollection(text.data(), text.size());
  ASSERT_NE(walked, nullptr);
  ASSERT_FALSE(walked->pagesKept);
  Collection kept = *walked;
  BasicPageList<char16_t> pages;
  VisitPages(*walked, pages);
  kept.keptPages = pages.pages;
  kept.pagesKept = true;

  WorkerPool pool(3);
  const struct {
    const char* header;
    const char* footer;
    uint64_t split;
  } cases[] = {
      {"<h>%PAGE_LABELS%", "<f>", 1000},              // read ahead
      {"<h>%PAGE_LABELS%", "<f>%PAGE_LABELS%", 777},  // twice in a part, a short last part
      {"<h>", "<f>%PAGE_LABELS%", 100000},            // parts too long to read ahead: walked
  };
  for (const auto& c : cases) {
    TemplateSet templates;
    ParseTemplate(c.header, templates.header);
    ParseTemplate("<p>", templates.pageHeader);
    ParseTemplate(c.footer, templates.footer);
    for (WorkerPool* workers : {static_cast<WorkerPool*>(nullptr), &pool}) {
      const std::vector<std::string> expected = Parts(templates, kept, c.split, workers);
      const std::vector<std::string> got = Parts(templates, *walked, c.split, workers);
      ASSERT_EQ(got.size(), (kPictures + c.split - 1) / c.split);
      ASSERT_EQ(got.size(), expected.size());
      for (size_t part = 0; part < got.size(); ++part) {
        ASSERT_EQ(got[part], expected[part]) << "part " << part << " of --split " << c.split;
      }
    }
  }
}

// The index rendered once against the index each part walks for (as it does where a page template
// writes it too): each part's header, titles with what an entry begins with among them.
TEST(PartPages, TheIndexRenderedOnceIsTheIndexOfEachPart) {
  std::u16string text;
  for (int k = 0; k < 200; ++k) {
    const std::u16string number(1, static_cast<char16_t>(u'0' + k % 10));
    text += k % 3 == 0   ? u"[AA][]\n"
            : k % 3 == 1 ? u"[AA][<li><a href=\"a.part0002.html#" + number + u"\">]\n"
                         : u"[AA][t" + number + u"]\n";
    text += u"art\n";
  }
  const auto collection = ReadCollection(text.data(), text.size());
  ASSERT_NE(collection, nullptr);
  ASSERT_EQ(collection->kind, KindBracketTitle);
  TemplateSet walking, rendered;
  for (TemplateSet* templates : {&walking, &rendered}) {
    ParseTemplate("<h>%PAGE_INDEX%<H>", templates->header);
    ParseTemplate("<f>", templates->footer);
  }
  ParseTemplate("<p>%PAGE_INDEX%", walking.pageHeader);
  ParseTemplate("<p>", rendered.pageHeader);
  for (const uint64_t split : {1, 30, 200}) {
    const std::vector<std::string> expected = Parts(walking, *collection, split, nullptr);
    const std::vector<std::string> got = Parts(rendered, *collection, split, nullptr);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t part = 0; part < got.size(); ++part) {
      const std::string header = expected[part].substr(0, expected[part].find("<H>"));
      ASSERT_EQ(got[part].substr(0, got[part].find("<H>")), header)
          << "part " << part << " of --split " << split;
      ASSERT_NE(header.find("<li><a href=\"#" + std::to_string(part * split + 1) + "\">"),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace kvn
