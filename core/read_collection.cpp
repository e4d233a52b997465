// A collection read: its layout detected, its pages counted, and each later walk dispatched to the
// reading for its layout.
#include <algorithm>
#include <future>
#include <vector>

#include "core/collection.h"
#include "core/detect.h"
#include "core/layout_marks.h"
#include "core/worker_pool.h"
#include "readings/readings.h"

namespace kvn {
namespace {

// At most this many pages are kept: 8 MiB of spans.
constexpr size_t kKeptPagesAtMost = size_t{1} << 18;

template <typename Unit>
void ReadPages(const BasicCollection<Unit>& collection, BasicPageVisitor<Unit>& visitor) {
  Unit* const text = collection.text;
  const uint64_t length = collection.length;
  switch (collection.kind) {
    case KindPlain:
      visitor.Add(BasicPage<Unit>{nullptr, text, 0, length});
      break;
    case KindSplit:
      ReadSplitLines(visitor, text, length);
      break;
    case KindBracketTitle:
      ReadBracketTitles(visitor, text, length);
      break;
    case KindControlMark:
      ReadControlMarks(visitor, text, length);
      break;
    case KindMojieName:
      ReadTaggedList(visitor, text, length, kMojieNameMark.data());
      break;
    case KindListName:
      ReadTaggedList(visitor, text, length, kListNameMark.data());
      break;
  }
}

// A split-line text is read on a pool from this many units on, in this many pieces per thread.
constexpr uint64_t kPiecesFrom = 1 << 20;
constexpr size_t kPiecesPerThread = 4;

// The split-line reading of a large text on the pool: the separators of its pieces found side by
// side, then made into pages in order. False, having handed over no page, where the pages are
// too many to keep: the text is then read whole, as it is read on every later walk.
template <typename Unit, typename Visit>
bool ReadSplitOnPool(const Unit* text, uint64_t length, WorkerPool& pool, Visit& visit,
                     std::vector<BasicPage<Unit>>& kept) {
  const size_t pieces = kPiecesPerThread * pool.threads();
  std::vector<uint64_t> cuts{0};
  for (size_t k = 1; k < pieces; ++k) {
    const uint64_t cut = SplitCutNear(text, length, std::max(cuts.back(), length / pieces * k));
    if (cut == length) break;
    cuts.push_back(cut);
  }
  cuts.push_back(length);
  std::vector<std::vector<SplitSeparator>> found(cuts.size() - 1);
  std::vector<char> fits(found.size(), 0);
  std::vector<std::future<void>> tasks;
  const WaitForTasks wait(tasks);
  const size_t most = kKeptPagesAtMost / found.size() * 2 + 1;
  for (size_t k = 0; k < found.size(); ++k) {
    tasks.push_back(pool.Submit([&, k] {
      fits[k] = FindSplitSeparators(text, length, cuts[k], cuts[k + 1], found[k], most);
    }));
  }
  for (std::future<void>& task : tasks) task.get();
  if (std::find(fits.begin(), fits.end(), 0) != fits.end()) return false;
  // Room for the pages at once, not grown through copies into fresh memory.
  size_t separators = 0;
  for (const std::vector<SplitSeparator>& piece : found) separators += piece.size();
  kept.reserve(std::min(separators + 1, kKeptPagesAtMost));
  struct Visitor final : BasicPageVisitor<Unit> {
    explicit Visitor(Visit& v) : visit(v) {}
    void Add(const BasicPage<Unit>& page) override { visit(page); }
    Visit& visit;
  } visitor(visit);
  SplitPages<Unit> pages(visitor, text, length);
  for (const std::vector<SplitSeparator>& piece : found) {
    for (const SplitSeparator& separator : piece) pages.Separator(separator.end, separator.next);
  }
  pages.Finish();
  return true;
}

template <typename Unit>
std::unique_ptr<BasicCollection<Unit>> ReadCollectionOf(Unit* text, uint64_t length,
                                                        WorkerPool* pool) {
  if (text == nullptr || length == 0) return nullptr;

  auto collection = std::make_unique<BasicCollection<Unit>>();
  collection->kind = DetectKind(text, length);
  collection->text = text;
  collection->length = length;
  // The first walk counts, keeps the pages while they are few, and makes the one in-place
  // rewrite a control-mark text needs.
  std::vector<BasicPage<Unit>>& kept = collection->keptPages;
  uint64_t count = 0;
  bool keeping = true;
  auto keep = [&](const BasicPage<Unit>& page) {
    ++count;
    if (!keeping) return;
    if (kept.size() == kKeptPagesAtMost) {
      keeping = false;
      std::vector<BasicPage<Unit>>().swap(kept);
      return;
    }
    kept.push_back(page);
  };
  const bool onPool = pool != nullptr && collection->kind == KindSplit && length >= kPiecesFrom &&
                      ReadSplitOnPool(text, length, *pool, keep, kept);
  if (!onPool) ForEachPage(*collection, keep);
  collection->pageCount = count;
  collection->pagesKept = keeping;
  return collection;
}

template <typename Unit>
void VisitPagesOf(const BasicCollection<Unit>& collection, BasicPageVisitor<Unit>& visitor) {
  if (!collection.pagesKept) {
    ReadPages(collection, visitor);
    return;
  }
  for (const BasicPage<Unit>& page : collection.keptPages) visitor.Add(page);
}

}  // namespace

void VisitPages(const Collection& collection, PageVisitor& visitor) {
  VisitPagesOf(collection, visitor);
}
void VisitPages(const ByteCollection& collection, BytePageVisitor& visitor) {
  VisitPagesOf(collection, visitor);
}

std::unique_ptr<Collection> ReadCollection(char16_t* text, uint64_t length, WorkerPool* pool) {
  return ReadCollectionOf(text, length, pool);
}
std::unique_ptr<ByteCollection> ReadCollection(unsigned char* bytes, uint64_t length,
                                               WorkerPool* pool) {
  return ReadCollectionOf(bytes, length, pool);
}

}  // namespace kvn
