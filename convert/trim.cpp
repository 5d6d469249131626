/*
 * Works in two passes over the same samples: TrimScanner notes where the first and last loud
 * samples lie, Window adds the margins, and WindowCutter applies the stretch. Both classes count
 * positions from the stream's start, so blocks must come in order.
 */
#include "convert/trim.h"

#include <algorithm>
#include <cmath>

TrimScanner::TrimScanner(double thresholdDbfs) : threshold_(static_cast<float>(std::pow(10.0, thresholdDbfs / 20))) {}

void TrimScanner::Add(const std::vector<float>& block) {
  const int64_t n = static_cast<int64_t>(block.size());
  int64_t i = 0;
  if (first_ < 0) {
    while (i < n && std::fabs(block[static_cast<std::size_t>(i)]) <= threshold_) ++i;
    if (i < n) first_ = total_ + i;
  }
  if (first_ >= 0) {
    // Searched from the back; a block with no loud sample leaves last_ alone.
    for (int64_t j = n - 1; j >= i; --j)
      if (std::fabs(block[static_cast<std::size_t>(j)]) > threshold_) {
        last_ = total_ + j;
        break;
      }
  }
  total_ += n;
}

SampleWindow TrimScanner::Window(int rate) const {
  if (first_ < 0) return {};
  // At 44100 Hz the margin is 441, so sound at samples 100 to 999 gives the window 0 to 1441, if
  // the audio is that long.
  const int64_t margin = std::llround(kTrimMarginSeconds * rate);
  return {std::max<int64_t>(0, first_ - margin), std::min(total_, last_ + 1 + margin)};
}

void WindowCutter::Cut(std::vector<float>& block) {
  const int64_t start = position_;
  const int64_t end = position_ + static_cast<int64_t>(block.size());
  position_ = end;
  const int64_t keepFrom = std::clamp(window_.begin, start, end);
  const int64_t keepTo = std::clamp(window_.end, start, end);
  if (keepTo <= keepFrom) {
    block.clear();
    return;
  }
  if (keepFrom > start || keepTo < end) {
    // The tail goes first, while offsets still count from the block's old beginning.
    block.erase(block.begin() + (keepTo - start), block.end());
    block.erase(block.begin(), block.begin() + (keepFrom - start));
  }
}
