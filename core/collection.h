// The pages of one collection: spans into the decoded text, and the layout that was detected.
// Pages are read anew on every walk over the collection, so no list of them is ever held: memory
// stays bounded by the text whatever the number of pictures.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace kvn {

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

// The text is held in one of two forms: decoded units, or, where the output is code page 932 too,
// the source's code page 932 bytes, which the writer copies where they stand for themselves.
struct Collection {
  CollectionKind kind = KindPlain;
  uint64_t pageCount = 0;
  char16_t* text = nullptr;        // the decoded text the pages point into, or null
  unsigned char* bytes = nullptr;  // the undecoded bytes the pages point into, or null
  uint64_t length = 0;             // of whichever is set, in its units
  // The pages of the first walk where they are few, so that the later walks need not read the
  // text again; a page-dense text, whose list would outgrow the bound on memory, is read anew on
  // every walk instead. Set by ReadCollection; one of the two, in the collection's form.
  bool pagesKept = false;
  std::vector<Page> keptPages;
  std::vector<BytePage> keptBytePages;
};

// Detects the layout of `text` (lines end at LF) and counts its pages; a control-mark text is
// rewritten in place here, once, so that every later walk reads the same pages. Returns null
// exactly when the text is absent or empty.
std::unique_ptr<Collection> ReadCollection(char16_t* text, uint64_t length);
// The same over code page 932 bytes, which stay undecoded: the pages are those that decoding the
// bytes and reading the units would give, with spans over the bytes.
std::unique_ptr<Collection> ReadCollection(unsigned char* bytes, uint64_t length);

// Runs the collection's reading again, handing each page to `visitor`; the visitor's form must be
// the collection's.
void VisitPages(const Collection& collection, PageVisitor& visitor);
void VisitPages(const Collection& collection, BytePageVisitor& visitor);

// The same with a callable taking `const BasicPage<Unit>&`, for a collection of that form.
template <typename Unit, typename Visit>
void ForEachPageOf(const Collection& collection, Visit&& visit) {
  struct Adapter final : BasicPageVisitor<Unit> {
    explicit Adapter(Visit& v) : visit(v) {}
    void Add(const BasicPage<Unit>& page) override { visit(page); }
    Visit& visit;
  } adapter(visit);
  VisitPages(collection, adapter);
}

// The same with a callable that takes a page of either form (`const auto&`).
template <typename Visit>
void ForEachPage(const Collection& collection, Visit&& visit) {
  if (collection.bytes != nullptr) {
    ForEachPageOf<unsigned char>(collection, visit);
  } else {
    ForEachPageOf<char16_t>(collection, visit);
  }
}

}  // namespace kvn
