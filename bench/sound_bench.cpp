// The codec in samples per second, and a whole WAV import and export of a
// 60-minute 16 kHz mono file in MB/s of the file read.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "files/file_routines.h"
#include "sound/adpcm.h"
#include "sound/sound_convert.h"
#include "sound/sound_file.h"
#include "sound/wav_file.h"

namespace {

// One minute of speech-like material at 16 kHz: low-passed noise in
// syllables, so the step index keeps moving as it does on real voices.
const std::vector<int16_t>& Material() {
  // Built on the first call and kept, so that the benchmarks and the hour file share one set of
  // samples. The fixed seed repeats them from run to run with the same standard library.
  static const std::vector<int16_t> samples = [] {
    std::vector<int16_t> s(16000 * 60);
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0, 1);
    double lp = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      // A one-pole low pass: each sample moves lp three tenths of the way to the new noise value,
      // so neighbouring samples stay close to each other.
      lp += 0.3 * (noise(rng) - lp);
      // The sine runs at 2.5 Hz and its absolute value peaks twice a period, which gives five
      // syllables a second with a gain between 0.2 and 1.2.
      const double envelope = 0.2 + std::abs(std::sin(i * 2 * M_PI * 2.5 / 16000));
      // Clamping comes before the cast, because converting a double outside int16_t's range is
      // undefined.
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
    // A fresh state in every iteration: the codec would otherwise start where the last pass ended,
    // and the passes would not do the same work.
    AdpcmCodecState codec;
    AdpcmEncodeSamples(codec, in.data(), codes.size(), codes.data());
    benchmark::DoNotOptimize(codes.data());
  }
  state.counters["samples/s"] = benchmark::Counter(double(in.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

// The material of BM_Encode through the single-sample call, so that the two rates show how the
// block routine compares.
void BM_EncodeOneByOne(benchmark::State& state) {
  const std::vector<int16_t>& in = Material();
  std::vector<uint8_t> codes(in.size() / 2);
  for (auto _ : state) {
    AdpcmCodecState codec;
    for (std::size_t i = 0; i < codes.size(); ++i)
      codes[i] = static_cast<uint8_t>(AdpcmEncode(codec, in[2 * i]) | (AdpcmEncode(codec, in[2 * i + 1]) << 4));
    benchmark::DoNotOptimize(codes.data());
  }
  state.counters["samples/s"] = benchmark::Counter(double(in.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeOneByOne)->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State& state) {
  const std::vector<int16_t>& in = Material();
  std::vector<uint8_t> codes(in.size() / 2);
  AdpcmCodecState codec;
  AdpcmEncodeSamples(codec, in.data(), codes.size(), codes.data());
  std::vector<int16_t> out(in.size());
  for (auto _ : state) {
    // Decoding must start from the initial state the codes were encoded from; codec still holds
    // the end state of the encoding or of the last pass.
    codec = {};
    AdpcmDecodeSamples(codec, codes.data(), codes.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["samples/s"] = benchmark::Counter(double(in.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

void BM_DecodeOneByOne(benchmark::State& state) {
  const std::vector<int16_t>& in = Material();
  std::vector<uint8_t> codes(in.size() / 2);
  AdpcmCodecState codec;
  AdpcmEncodeSamples(codec, in.data(), codes.size(), codes.data());
  std::vector<int16_t> out(in.size());
  for (auto _ : state) {
    codec = {};
    for (std::size_t i = 0; i < codes.size(); ++i) {
      // The low four bits are the earlier sample: byte 0x5A gives code 10 first and then code 5.
      // The order matters, since each call advances codec.
      out[2 * i] = AdpcmDecode(codec, codes[i] & 15);
      out[2 * i + 1] = AdpcmDecode(codec, codes[i] >> 4);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["samples/s"] = benchmark::Counter(double(in.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeOneByOne)->Unit(benchmark::kMillisecond);

// A 60-minute 16 kHz mono WAV file (115 MB), made once per run in a
// temporary folder, and removed at exit.
struct LongWav {
  std::string dir, wav, sound, back;
  std::size_t samples = 0;
  LongWav() {
    dir = (std::filesystem::temp_directory_path() / ("orvel-bench-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(dir);
    wav = dir + "/hour.wav";
    sound = dir + "/hour.bin";
    back = dir + "/hour-back.wav";
    const std::vector<int16_t>& minute = Material();
    samples = minute.size() * 60;
    unsigned char header[kWavHeaderSize];
    // 57,600,000 samples are 115,200,000 bytes, well inside the 32-bit size passed here.
    MakeWavHeader(static_cast<uint32_t>(samples * 2), 16000, header);
    std::ofstream out(wav, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    // The same minute goes out sixty times, so the hour does not have to be held in memory.
    for (int m = 0; m < 60; ++m)
      out.write(reinterpret_cast<const char*>(minute.data()), static_cast<std::streamsize>(minute.size() * 2));
  }
  ~LongWav() { std::filesystem::remove_all(dir); }
};

// Made at the first call, so a run filtered to the codec benchmarks writes no file; the static's
// destructor removes the folder at normal exit.
const LongWav& Hour() {
  static const LongWav hour;
  return hour;
}

// The encoder alone on the hour's samples, in memory: what the import is
// measured against.
void BM_EncodeHour(benchmark::State& state) {
  const std::vector<int16_t>& minute = Material();
  std::vector<uint8_t> codes(minute.size() / 2);
  for (auto _ : state) {
    AdpcmCodecState codec;
    // The state carries over from minute to minute as in one long file, while the code buffer is
    // written over each time.
    for (int m = 0; m < 60; ++m) AdpcmEncodeSamples(codec, minute.data(), codes.size(), codes.data());
    benchmark::DoNotOptimize(codes.data());
  }
  state.counters["samples/s"] =
      benchmark::Counter(double(minute.size()) * 60 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeHour)->Unit(benchmark::kMillisecond)->UseRealTime();

// The import's work from the chosen file to the closed sound file: open,
// checks and chunk walk, encoding, padding, close.
void BM_ImportHour(benchmark::State& state) {
  const LongWav& hour = Hour();
  for (auto _ : state) {
    const int wav = FileOpen(hour.wav, 0);
    WavAudio audio;
    if (CheckWavFile(wav, audio) != WavRefusal::None) state.SkipWithError("refused");
    int64_t dataBytes = 0;
    if (EncodeWavToSound(wav, audio, hour.sound, {}, dataBytes) != ConvertResult::Done) state.SkipWithError("failed");
    FileClose(wav);
  }
  state.SetBytesProcessed(static_cast<int64_t>(hour.samples * 2 + kWavHeaderSize) * state.iterations());
}
BENCHMARK(BM_ImportHour)->Unit(benchmark::kMillisecond)->UseRealTime();

// The export's work from the listed sound file to the closed WAV file.
void BM_ExportHour(benchmark::State& state) {
  const LongWav& hour = Hour();
  // BM_ImportHour leaves this file behind; when a filter runs the export alone, it is made here,
  // before the timing starts.
  if (!std::filesystem::exists(hour.sound)) {
    const int wav = FileOpen(hour.wav, 0);
    WavAudio audio;
    CheckWavFile(wav, audio);
    int64_t dataBytes = 0;
    EncodeWavToSound(wav, audio, hour.sound, {}, dataBytes);
    FileClose(wav);
  }
  for (auto _ : state) {
    const int sound = FileOpen(hour.sound, 0);
    SoundFileInfo info;
    if (!CheckSoundFile(sound, SoundReader::WavExport, info)) state.SkipWithError("refused");
    if (DecodeSoundToWav(sound, info, hour.back, {}) != ConvertResult::Done) state.SkipWithError("failed");
    FileClose(sound);
  }
  // Bytes of the sound file, at half a byte a sample roughly a quarter of the WAV's, so this MB/s
  // and the import's do not count the same thing.
  state.SetBytesProcessed(static_cast<int64_t>(std::filesystem::file_size(hour.sound)) * state.iterations());
}
BENCHMARK(BM_ExportHour)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
