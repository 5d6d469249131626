#pragma once
// Resampling stage: libsoxr at its high-quality setting, one channel of
// floats, block by block. At equal rates it hands the blocks on untouched.
#include <cstdint>
#include <vector>

class Resampler {
 public:
  Resampler(int inRate, int outRate);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  bool Ok() const { return ok_; }
  // Takes in and puts the samples ready so far into out (replacing it).
  void Push(const std::vector<float>& in, std::vector<float>& out);
  // After the last Push: the samples still held back by the filter.
  void Finish(std::vector<float>& out);

 private:
  void* soxr_ = nullptr;  // soxr_t; null when the rates are equal
  double ratio_ = 1;      // output samples per input sample
  bool ok_ = true;
};

// How many samples the stage gives for inSamples input samples in all:
// inSamples * outRate / inRate, rounded half up.
int64_t ResampledLength(int64_t inSamples, int inRate, int outRate);
