#pragma once
// Where the pages of an upload go. After the upload command the module
// streams its flash once, unasked, page 0 first and on in ascending order.
// Its directory (pages 0..15) need not follow that order: a module that
// records on its own lists its sounds as they were recorded, with gaps
// between them, even two entries on the same pages. The files are written
// one entry after another, in index order, so a page that passes before its
// entry's turn is kept until then; only such pages are kept, none at all
// for a directory the download wrote.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "link/frames.h"

class UploadPages {
 public:
  // The pages an entry takes: first, first + 1, ..., first + count - 1.
  struct Span {
    int first = 0;
    int count = 0;  // 0 for an unused entry
  };
  // Takes page off the line into data (kPageBytes); page is always the next
  // one the stream holds, from 16 on. False ends the upload.
  using Receive = std::function<bool(int page, uint8_t* data)>;

  // Entries 0 up to the last used one of a received directory image
  // (kDirImageBytes, read here and below 16 again by Page).
  explicit UploadPages(const uint8_t* dirImage);

  int Entries() const { return static_cast<int>(spans_.size()); }
  const Span& SpanOf(int entry) const { return spans_[static_cast<std::size_t>(entry)]; }
  // One past the last page any entry takes, at least 16: the stream is read
  // that far and no further.
  int EndPage() const { return end_; }

  // Page page of entry entry's span, for entries taken in index order and
  // each one's pages in order: from the directory image below page 16, from
  // what was kept, or received now (pages passed on the way are kept when a
  // later entry takes them). nullptr once receive has failed, or for an
  // entry before the last one asked for. Valid until the next call.
  const uint8_t* Page(int entry, int page, const Receive& receive);

  // The next page the stream holds; pages held back for later entries.
  int NextPage() const { return next_; }
  int KeptPages() const { return static_cast<int>(kept_.size()); }

 private:
  // Whether an entry from index on takes page.
  bool TakenFrom(int entry, int page) const;

  const uint8_t* dir_;
  std::vector<Span> spans_;
  int end_ = 0;
  int next_;
  int entry_ = 0;  // the entry whose pages were asked for last
  std::map<int, std::array<uint8_t, kPageBytes>> kept_;
  std::array<uint8_t, kPageBytes> passing_{};  // a page no later entry takes
};
