#include "convert/resample.h"

#include <soxr.h>

Resampler::Resampler(int inRate, int outRate) {
  if (inRate == outRate) return;
  ratio_ = static_cast<double>(outRate) / inRate;
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  // One conversion runs alongside others on a shared machine: one thread.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  soxr_ = soxr_create(inRate, outRate, 1, &error, &io, &quality, &runtime);
  ok_ = error == nullptr && soxr_ != nullptr;
}

Resampler::~Resampler() {
  if (soxr_) soxr_delete(static_cast<soxr_t>(soxr_));
}

void Resampler::Push(const std::vector<float>& in, std::vector<float>& out) {
  if (!soxr_) {
    out = in;
    return;
  }
  out.clear();
  std::size_t offset = 0;
  std::size_t produced = 0;
  // Room for what the block should give, and a little: the vector fills
  // whatever it grows by, and a far larger room would cost more to fill
  // than to resample. Should the filter give more, the loop grows it again.
  const auto room = static_cast<std::size_t>(static_cast<double>(in.size()) * ratio_) + 64;
  do {
    out.resize(produced + room);
    std::size_t taken = 0, made = 0;
    soxr_process(static_cast<soxr_t>(soxr_), in.data() + offset, in.size() - offset, &taken, out.data() + produced,
                 room, &made);
    offset += taken;
    produced += made;
    if (taken == 0 && made == 0) break;
  } while (offset < in.size());
  out.resize(produced);
}

void Resampler::Finish(std::vector<float>& out) {
  out.clear();
  if (!soxr_) return;
  constexpr std::size_t kRoom = 4096;
  std::size_t produced = 0;
  while (true) {
    out.resize(produced + kRoom);
    std::size_t made = 0;
    soxr_process(static_cast<soxr_t>(soxr_), nullptr, 0, nullptr, out.data() + produced, kRoom, &made);
    produced += made;
    if (made == 0) break;
  }
  out.resize(produced);
}

int64_t ResampledLength(int64_t inSamples, int inRate, int outRate) {
  if (inRate == outRate) return inSamples;
  return (2 * inSamples * outRate + inRate) / (2 * static_cast<int64_t>(inRate));
}
