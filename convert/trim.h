#pragma once
// Trim stage: finds where the sound begins and ends (the first and the last
// sample above a level) in one pass, then cuts a second pass of the same
// samples down to that stretch with a margin either side. Needs no more
// memory than two positions.
#include <cstdint>
#include <vector>

inline constexpr double kTrimMarginSeconds = 0.010;  // kept before the first and after the last sound

struct SampleWindow {
  int64_t begin = 0;  // first sample kept
  int64_t end = 0;    // one past the last sample kept
  int64_t Length() const { return end - begin; }
};

class TrimScanner {
 public:
  // thresholdDbfs: samples whose magnitude is above this level (0 dBFS =
  // full scale) count as sound.
  explicit TrimScanner(double thresholdDbfs);
  void Add(const std::vector<float>& block);
  int64_t Total() const { return total_; }
  bool FoundSound() const { return first_ >= 0; }
  // The stretch to keep at rate Hz: first sound less the margin to last
  // sound plus the margin, within the audio. Empty when nothing was above
  // the level.
  SampleWindow Window(int rate) const;

 private:
  float threshold_;
  int64_t total_ = 0;
  int64_t first_ = -1;
  int64_t last_ = -1;
};

// Cuts a stream of blocks to a window, keeping count of the position.
class WindowCutter {
 public:
  explicit WindowCutter(SampleWindow window) : window_(window) {}
  // Cuts block in place to the samples inside the window.
  void Cut(std::vector<float>& block);
  // True once the stream has passed the window's end.
  bool Past() const { return position_ >= window_.end; }

 private:
  SampleWindow window_;
  int64_t position_ = 0;  // stream position of the next block's first sample
};
