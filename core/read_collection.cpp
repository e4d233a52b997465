// A collection read: its layout detected, its pages counted, and each later walk dispatched to the
// reading for its layout.
#include <algorithm>
#include <future>
#include <new>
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

// The packed pages: per page, 0 for no title or 1 + the title's distance from the end of the page
// before (zigzag: a title may lie before it), the title's length where there is one, the text's
// distance from there and its length; every number 7 bits a byte, low bits first.
void PutPacked(std::vector<unsigned char>& packed, uint64_t value) {
  while (value >= 0x80) {
    packed.push_back(static_cast<unsigned char>(value | 0x80));
    value >>= 7;
  }
  packed.push_back(static_cast<unsigned char>(value));
}

inline uint64_t TakePacked(const unsigned char*& at) {
  uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char byte = *at++;
    value |= uint64_t{byte & 0x7Fu} << shift;
    if (byte < 0x80) return value;
  }
}

constexpr uint64_t Zigzag(int64_t value) {
  return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}
constexpr int64_t Unzigzag(uint64_t value) {
  return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}

// Packs `page` after the page that ended at `end` (an offset in the text); false for a page with
// no text, which the packing has no way to say.
template <typename Unit>
bool Pack(std::vector<unsigned char>& packed, const Unit* text, const BasicPage<Unit>& page,
          uint64_t& end) {
  if (page.text == nullptr) return false;
  const auto offset = [&](const Unit* at) { return static_cast<int64_t>(at - text); };
  if (page.title == nullptr) {
    PutPacked(packed, 0);
  } else {
    PutPacked(packed, 1 + Zigzag(offset(page.title) - static_cast<int64_t>(end)));
    PutPacked(packed, page.titleLength);
  }
  PutPacked(packed, Zigzag(offset(page.text) - static_cast<int64_t>(end)));
  PutPacked(packed, page.textLength);
  end = static_cast<uint64_t>(offset(page.text)) + page.textLength;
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
  std::vector<unsigned char>& packed = collection->packedPages;
  const uint64_t packedAtMost = length * sizeof(Unit) / 2;
  uint64_t count = 0;
  bool keeping = true;
  bool packing = false;
  uint64_t packedEnd = 0;
  // Packing is only a help: where it grows too large, or finds no room (a 32-bit process), the
  // walks read the text again, as they would without it.
  const auto pack = [&](const BasicPage<Unit>& page) {
    try {
      packing = Pack(packed, text, page, packedEnd) && packed.size() <= packedAtMost;
    } catch (const std::bad_alloc&) {
      packing = false;
    }
    if (!packing) std::vector<unsigned char>().swap(packed);
  };
  auto keep = [&](const BasicPage<Unit>& page) {
    ++count;
    if (packing) {
      pack(page);
      return;
    }
    if (!keeping) return;
    if (kept.size() == kKeptPagesAtMost) {
      // Many pages: repacked, the walks then read a few bytes a page instead of the text.
      keeping = false;
      packing = true;
      for (size_t k = 0; k < kept.size() && packing; ++k) pack(kept[k]);
      std::vector<BasicPage<Unit>>().swap(kept);
      if (packing) pack(page);
      return;
    }
    kept.push_back(page);
  };
  const bool onPool = pool != nullptr && collection->kind == KindSplit && length >= kPiecesFrom &&
                      ReadSplitOnPool(text, length, *pool, keep, kept);
  if (!onPool) ForEachPage(*collection, keep);
  collection->pageCount = count;
  collection->pagesKept = keeping;
  collection->pagesPacked = packing;
  return collection;
}

template <typename Unit>
void VisitPagesOf(const BasicCollection<Unit>& collection, BasicPageVisitor<Unit>& visitor) {
  if (collection.pagesPacked) {
    const unsigned char* at = collection.packedPages.data();
    const unsigned char* const end = at + collection.packedPages.size();
    Unit* const text = collection.text;
    uint64_t pageEnd = 0;
    while (at < end) {
      BasicPage<Unit> page;
      if (const uint64_t title = TakePacked(at); title != 0) {
        page.title = text + (static_cast<int64_t>(pageEnd) + Unzigzag(title - 1));
        page.titleLength = TakePacked(at);
      }
      page.text = text + (static_cast<int64_t>(pageEnd) + Unzigzag(TakePacked(at)));
      page.textLength = TakePacked(at);
      pageEnd = static_cast<uint64_t>(page.text - text) + page.textLength;
      visitor.Add(page);
    }
    return;
  }
  if (!collection.pagesKept) {
    ReadPages(collection, visitor);
    return;
  }
  // A walk that looks at each page's start (the labels) would wait on memory at every page: the
  // text a few pages on is asked for ahead.
  constexpr size_t kAhead = 4;
  const std::vector<BasicPage<Unit>>& pages = collection.keptPages;
  for (size_t k = 0; k < pages.size(); ++k) {
#if defined(__GNUC__) || defined(__clang__)
    if (k + kAhead < pages.size()) __builtin_prefetch(pages[k + kAhead].text);
#endif
    visitor.Add(pages[k]);
  }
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
