#include "link/upload_pages.h"

#include <algorithm>

#include "link/dir_image.h"

UploadPages::UploadPages(const uint8_t* dirImage) : dir_(dirImage), end_(kDirPages), next_(kDirPages) {
  const int last = FindLastDirEntry(dirImage);
  for (int k = 0; k <= last; ++k) {
    const DirEntry e = GetDirEntry(k, dirImage);
    // An unused entry below the last one holds no sound: its start and count
    // are 0xFFFF and take no pages from the stream.
    const Span span = e.Used() ? Span{e.startPage, e.pageCount} : Span{};
    spans_.push_back(span);
    if (span.count > 0) end_ = std::max(end_, span.first + span.count);
  }
}

bool UploadPages::TakenFrom(int entry, int page) const {
  for (std::size_t j = static_cast<std::size_t>(entry); j < spans_.size(); ++j)
    if (page >= spans_[j].first && page < spans_[j].first + spans_[j].count) return true;
  return false;
}

const uint8_t* UploadPages::Page(int entry, int page, const Receive& receive) {
  if (entry < entry_ || entry >= Entries()) return nullptr;
  if (entry > entry_) {
    entry_ = entry;
    std::erase_if(kept_, [&](const auto& kept) { return !TakenFrom(entry, kept.first); });
  }
  // The directory pages came first and are the image itself.
  if (page < static_cast<int>(kDirPages)) return page >= 0 ? dir_ + kPageBytes * static_cast<std::size_t>(page) : nullptr;
  if (page < next_) {
    const auto kept = kept_.find(page);
    return kept == kept_.end() ? nullptr : kept->second.data();
  }
  for (;;) {
    const int p = next_;
    // Pages before page lie outside this entry's span, which is asked for in
    // order: only a later entry may want them.
    uint8_t* data = TakenFrom(entry + 1, p) ? kept_[p].data() : passing_.data();
    if (!receive(p, data)) {
      kept_.erase(p);
      return nullptr;
    }
    ++next_;
    if (p == page) return data;
  }
}
