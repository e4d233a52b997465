// The pages of one collection: spans into its text, in one of the two forms of text, and the layout
// that was detected. Up to 2^18 pages are kept from the first walk; more are kept packed (a few
// bytes a page) while the packing stays within half the text's size, and else the text is read
// anew on every walk, so that memory stays bounded by the text whatever the number of pictures.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace kvn {

class WorkerPool;

enum CollectionKind : int32_t {
  KindPlain = 0,
  KindSplit = 1,
  KindBracketTitle = 2,
  KindControlMark = 3,
  KindMojieName = 4,
  KindListName = 5,
};

// One picture. Both spans point into the collection's text and own nothing; `title` is null where
// the layout has no title. `Unit` is char16_t for decoded text, unsigned char for code page 932
// bytes left undecoded (the spans then count bytes).
template <typename Unit>
struct BasicPage {
  const Unit* title = nullptr;
  const Unit* text = nullptr;
  uint64_t titleLength = 0;
  uint64_t textLength = 0;
};
using Page = BasicPage<char16_t>;
using BytePage = BasicPage<unsigned char>;

// What a reading hands its pages to, one at a time and in text order.
template <typename Unit>
class BasicPageVisitor {
 public:
  virtual void Add(const BasicPage<Unit>& page) = 0;

 protected:
  ~BasicPageVisitor() = default;
};
using PageVisitor = BasicPageVisitor<char16_t>;
using BytePageVisitor = BasicPageVisitor<unsigned char>;

// Keeps every page: for tests and tools, never on the conversion path.
template <typename Unit>
class BasicPageList final : public BasicPageVisitor<Unit> {
 public:
  void Add(const BasicPage<Unit>& page) override { pages.push_back(page); }
  std::vector<BasicPage<Unit>> pages;
};
using PageList = BasicPageList<char16_t>;
using BytePageList = BasicPageList<unsigned char>;

// A collection in one form of text: decoded units, or, where the output is code page 932 too, the
// source's code page 932 bytes, which the writer copies where they stand for themselves.
template <typename Unit>
struct BasicCollection {
  CollectionKind kind = KindPlain;
  uint64_t pageCount = 0;
  Unit* text = nullptr;  // the text the pages point into
  uint64_t length = 0;   // in units of the text
  // The pages of the first walk where they are few, so that the later walks need not read the
  // text again; a page-dense text, whose list would outgrow the bound on memory, is read anew on
  // every walk instead. Set by ReadCollection.
  bool pagesKept = false;
  std::vector<BasicPage<Unit>> keptPages;
  // Or packed, where there are more: each page as numbers of 7 bits a byte, its title's and its
  // text's distance from the end of the page before, and their lengths (read_collection.cpp).
  bool pagesPacked = false;
  std::vector<unsigned char> packedPages;
};
using Collection = BasicCollection<char16_t>;
using ByteCollection = BasicCollection<unsigned char>;

// Detects the layout of `text` (lines end at LF) and counts its pages; a control-mark text is
// rewritten in place here, once, so that every later walk reads the same pages. Returns null
// exactly when the text is absent or empty. Over code page 932 bytes, which stay undecoded, the
// pages are those that decoding the bytes and reading the units would give, with spans over the
// bytes. With a pool, a large split-line text is read on its threads.
std::unique_ptr<Collection> ReadCollection(char16_t* text, uint64_t length,
                                           WorkerPool* pool = nullptr);
std::unique_ptr<ByteCollection> ReadCollection(unsigned char* bytes, uint64_t length,
                                               WorkerPool* pool = nullptr);

// Hands each page to `visitor`, in text order: the kept pages, or the collection's reading run
// again.
void VisitPages(const Collection& collection, PageVisitor& visitor);
void VisitPages(const ByteCollection& collection, BytePageVisitor& visitor);

// The same with a callable taking `const BasicPage<Unit>&`.
template <typename Unit, typename Visit>
void ForEachPage(const BasicCollection<Unit>& collection, Visit&& visit) {
  struct Adapter final : BasicPageVisitor<Unit> {
    explicit Adapter(Visit& v) : visit(v) {}
    void Add(const BasicPage<Unit>& page) override { visit(page); }
    Visit& visit;
  } adapter(visit);
  VisitPages(collection, adapter);
}

}  // namespace kvn
