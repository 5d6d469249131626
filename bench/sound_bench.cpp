// The codec in samples per second, and a whole WAV import and export of a
// 60-minute 16 kHz mono file in MB/s of the file read.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "sound/adpcm.h"

namespace {

// One minute of speech-like material at 16 kHz: low-passed noise in
// syllables, so the step index keeps moving as it does on real voices.
const std::vector<int16_t>& Material() {
  static const std::vector<int16_t> samples = [] {
    std::vector<int16_t> s(16000 * 60);
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0, 1);
    double lp = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      lp += 0.3 * (noise(rng) - lp);
      const double envelope = 0.2 + std::abs(std::sin(i * 2 * M_PI * 2.5 / 16000));
      s[i] = static_cast<int16_t>(std::clamp(20000 * lp * envelope, -32768.0, 32767.0));
    }
    return s;
  }();
  return samples;
}

void BM_Encode(benchmark::State& state) {
  const std::vector<int16_t>& in = Material();
  std::vector<uint8_t> codes(in.size() / 2);
  for (auto _ : state) {
    AdpcmReset();
    AdpcmEncodeSamples(in.data(), codes.size(), codes.data());
    benchmark::DoNotOptimize(codes.data());
  }
  state.counters["samples/s"] = benchmark::Counter(double(in.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

void BM_EncodeOneByOne(benchmark::State& state) {
  const std::vector<int16_t>& in = Material();
  std::vector<uint8_t> codes(in.size() / 2);
  for (auto _ : state) {
    AdpcmReset();
    for (std::size_t i = 0; i < codes.size(); ++i)
      codes[i] = static_cast<uint8_t>(AdpcmEncode(in[2 * i]) | (AdpcmEncode(in[2 * i + 1]) << 4));
    benchmark::DoNotOptimize(codes.data());
  }
  state.counters["samples/s"] = benchmark::Counter(double(in.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeOneByOne)->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State& state) {
  const std::vector<int16_t>& in = Material();
  std::vector<uint8_t> codes(in.size() / 2);
  AdpcmReset();
  AdpcmEncodeSamples(in.data(), codes.size(), codes.data());
  std::vector<int16_t> out(in.size());
  for (auto _ : state) {
    AdpcmReset();
    AdpcmDecodeSamples(codes.data(), codes.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["samples/s"] = benchmark::Counter(double(in.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

void BM_DecodeOneByOne(benchmark::State& state) {
  const std::vector<int16_t>& in = Material();
  std::vector<uint8_t> codes(in.size() / 2);
  AdpcmReset();
  AdpcmEncodeSamples(in.data(), codes.size(), codes.data());
  std::vector<int16_t> out(in.size());
  for (auto _ : state) {
    AdpcmReset();
    for (std::size_t i = 0; i < codes.size(); ++i) {
      out[2 * i] = AdpcmDecode(codes[i] & 15);
      out[2 * i + 1] = AdpcmDecode(codes[i] >> 4);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["samples/s"] = benchmark::Counter(double(in.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeOneByOne)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
