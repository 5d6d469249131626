// Any audio in: the conversion chain on real files made here by sox and
// ffmpeg, checked on the sound files it writes (decoded with the module's
// own decoder), and orvel-cli convert as its users run it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "convert/convert.h"
#include "convert/drop_plan.h"
#include "convert/read_ahead.h"
#include "convert/resample.h"
#include "files/app_dir.h"
#include "link/download_set.h"
#include "list/duration.h"
#include "list/sound_take.h"
#include "sound/adpcm.h"
#include "tests/sound_bytes.h"
#include "tests/sound_support.h"
#include "tests/support/run_cli.h"
#include "tests/support/temp_dir.h"

namespace {

using sound_fixture::RunTool;

// Makes a fixture with a shell command (sox, ffmpeg); fails the test when it
// does not work.
void Make(const std::string& command) {
  ASSERT_TRUE(RunTool(command)) << command;
}

struct Sound {
  int rateCode = -1;
  std::vector<int16_t> samples;  // every data byte decoded, the padding included
};

Sound DecodeSound(const std::string& path) {
  const std::string bytes = ReadFileBytes(path);
  Sound s;
  if (bytes.size() < 16 || bytes.compare(0, 4, "BIN ") != 0) return s;
  s.rateCode = static_cast<unsigned char>(bytes[4]);
  s.samples.resize(2 * (bytes.size() - 16));
  AdpcmCodecState codec;
  AdpcmDecodeSamples(codec, reinterpret_cast<const uint8_t*>(bytes.data() + 16), bytes.size() - 16, s.samples.data());
  return s;
}

// Level in dBFS of the frequency component f (Hz) over samples [from, to):
// the amplitude a single-bin DFT finds, 0 dBFS being a full-scale sine.
double ToneDb(const std::vector<int16_t>& s, int rate, double f, std::size_t from, std::size_t to) {
  double re = 0, im = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double w = 2 * M_PI * f * static_cast<double>(i) / rate;
    re += s[i] * std::cos(w);
    im -= s[i] * std::sin(w);
  }
  const double amplitude = 2 * std::hypot(re, im) / static_cast<double>(to - from);
  return 20 * std::log10(amplitude / 32768);
}

double RmsDb(const std::vector<int16_t>& s, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
  return 10 * std::log10(sum / static_cast<double>(to - from) / (32768.0 * 32768.0) + 1e-30);
}

double PeakDb(const std::vector<int16_t>& s, std::size_t to) {
  int peak = 0;
  for (std::size_t i = 0; i < to; ++i) peak = std::max(peak, std::abs(static_cast<int>(s[i])));
  return 20 * std::log10(peak / 32768.0);
}

const auto kNeverStop = [] { return false; };

// A float WAV file (format tag 3) holding samples, channels interleaved.
std::string FloatWav(int rate, int channels, const std::vector<float>& samples) {
  using namespace sound_fixture;
  std::string data(samples.size() * sizeof(float), '\0');
  std::memcpy(data.data(), samples.data(), data.size());
  return Riff(Fmt(static_cast<uint32_t>(rate), 3, static_cast<uint16_t>(channels), static_cast<uint16_t>(4 * channels)) +
              Chunk("data", data));
}

// A sine of half full scale, n samples a channel at rate Hz, interleaved.
std::vector<float> Sine(int rate, int channels, int n) {
  std::vector<float> s;
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c) s.push_back(0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * i / rate)));
  return s;
}

// A 16-bit PCM WAV file holding samples, channels interleaved.
std::string Pcm16Wav(int rate, int channels, const std::vector<int16_t>& samples) {
  using namespace sound_fixture;
  std::string data(samples.size() * sizeof(int16_t), '\0');
  std::memcpy(data.data(), samples.data(), data.size());
  return Riff(Fmt(static_cast<uint32_t>(rate), 1, static_cast<uint16_t>(channels), static_cast<uint16_t>(2 * channels)) +
              Chunk("data", data));
}

// Decoded samples as the raw file ffmpeg's ebur128 filter reads, and the
// integrated loudness it finds in them.
double MeteredLufs(const std::vector<int16_t>& samples, const TempDir& dir) {
  WriteFileBytes(dir / "decoded.raw", std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2));
  const auto meter = sound_fixture::RunTool("ffmpeg -nostats -f s16le -ar 16000 -ac 1 -i " + dir / "decoded.raw" +
                                            " -af ebur128 -f null - 2>&1 | sed -n 's/^ *I: *\\(-*[0-9.]*\\) LUFS/\\1/p'");
  return meter && !meter->empty() ? std::stod(*meter) : NAN;
}

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override { AppDir = dir.path(); }
  ConvertReport Convert(const std::string& input, const ConvertOptions& options = {}) {
    return ConvertAudio(dir / input, options, nullptr, dir / "out.bin", kNeverStop);
  }
  TempDir dir;
};

// A 1 kHz tone at -6 dBFS, one second, in every format and layout FFmpeg's
// libraries are asked to read; each comes out at 16000 Hz as the same tone.
TEST_F(ConvertTest, EveryFormatGivesTheToneAtItsLevelAndLength) {
  REQUIRE_TOOL("sox");
  REQUIRE_TOOL("ffmpeg");
  // The formats only ffmpeg writes are made from a sox tone of 44.1 kHz.
  Make("sox -n -r 44100 -c 2 -b 16 " + dir / "src.wav" + " synth 1 sine 1000 vol 0.5");
  const std::string tone = "ffmpeg -i src.wav";
  struct Case {
    std::string name, command;
    int inRate;
    int lost;   // input samples the decoder may leave out at the start (a Vorbis half block)
    int added;  // input samples the codec may add at the end (an AAC frame's padding)
  } cases[] = {
      {"s16_stereo.wav", "sox -n -r 44100 -c 2 -b 16 %F synth 1 sine 1000 vol 0.5", 44100, 0, 0},
      {"s24_extensible.wav", "sox -n -r 48000 -c 4 -b 24 %F synth 1 sine 1000 vol 0.5", 48000, 0, 0},
      {"f32.wav", "sox -n -r 22050 -c 1 -e floating-point -b 32 %F synth 1 sine 1000 vol 0.5", 22050, 0, 0},
      {"u8.wav", "sox -n -r 8000 -c 1 -b 8 %F synth 1 sine 1000 vol 0.5", 8000, 0, 0},
      {"rf64.wav", tone + " -rf64 always %F", 44100, 0, 0},
      {"tone.flac", "sox -n -r 96000 -c 2 -b 24 %F synth 1 sine 1000 vol 0.5", 96000, 0, 0},
      {"tone.ogg", "sox -n -r 44100 -c 2 %F synth 1 sine 1000 vol 0.5", 44100, 128, 0},
      {"tone.opus", tone + " -c:a libopus %F", 48000, 0, 0},
      {"tone.mp3", tone + " -c:a libmp3lame %F", 44100, 0, 0},
      // The AAC encoder pads its last frame; the container does not say by how much.
      {"tone.m4a", tone + " -c:a aac %F", 44100, 0, 1024},
  };
  for (const Case& c : cases) {
    std::string command = c.command;
    command.replace(command.find("%F"), 2, dir / c.name);
    Make("cd " + dir.path() + " && " + command + " >/dev/null 2>&1 </dev/null");
    const ConvertReport report = Convert(c.name);
    ASSERT_TRUE(report.Done()) << c.name << ": " << SourceFaultText(report.fault);
    EXPECT_EQ(report.clamped, 0) << c.name;
    // Whole sample pairs of one second at 16000 Hz, to within one sample.
    const auto output = [&c](int input) { return (input * 16000 + c.inRate - 1) / c.inRate; };
    EXPECT_GE(report.samples, 16000 - 1 - output(c.lost)) << c.name;
    EXPECT_LE(report.samples, 16000 + output(c.added)) << c.name;
    const Sound s = DecodeSound(dir / "out.bin");
    EXPECT_EQ(s.rateCode, 3) << c.name;
    EXPECT_EQ(static_cast<int64_t>(s.samples.size()), report.dataBytes * 2) << c.name;
    // The middle half second: the tone's level is kept, and it is all tone.
    const double level = ToneDb(s.samples, 16000, 1000, 4000, 12000);
    EXPECT_NEAR(level, 20 * std::log10(0.5), 0.5) << c.name;
    EXPECT_NEAR(RmsDb(s.samples, 4000, 12000), level - 3.01, 0.5) << c.name;
  }
}

// Channels that differ are mixed with equal weight: each channel's tone
// comes out at its level over the number of channels (a tone on the left
// of a stereo file, silence on the right: 6 dB down), in every layout a
// decoder hands over (interleaved 16-bit and float, planar).
TEST_F(ConvertTest, ChannelsThatDifferAreMixedWithEqualWeight) {
  struct Case {
    std::string name;
    std::vector<double> tones;  // Hz, one a channel; 0 for silence
    bool floating;
    bool planar;  // the WAV made into WavPack, whose decoder hands over planar samples
  } cases[] = {
      {"left", {1000, 0}, false, false},
      {"right_float", {0, 1000}, true, false},
      {"three", {1000, 0, 400}, false, false},
      {"three_float", {0, 400, 1000}, true, false},
      {"left_wavpack", {1000, 0}, false, true},
      {"three_wavpack", {400, 1000, 0}, false, true},
  };
  for (const Case& c : cases) {
    if (c.planar) REQUIRE_TOOL("ffmpeg");
    const int channels = static_cast<int>(c.tones.size());
    std::vector<float> samples;
    for (int i = 0; i < 16000; ++i)
      for (double f : c.tones) samples.push_back(0.5f * static_cast<float>(std::sin(2 * M_PI * f * i / 16000)));
    std::vector<int16_t> pcm;
    ToPcm16(samples, 1.0f, pcm);
    const std::string wav = dir / (c.name + ".wav");
    WriteFileBytes(wav, c.floating ? FloatWav(16000, channels, samples) : Pcm16Wav(16000, channels, pcm));
    std::string input = c.name + ".wav";
    if (c.planar) {
      input = c.name + ".wv";
      Make("ffmpeg -i " + wav + " " + dir / input + " >/dev/null 2>&1 </dev/null");
    }
    const ConvertReport report = Convert(input);
    ASSERT_TRUE(report.Done()) << c.name << ": " << SourceFaultText(report.fault);
    const Sound s = DecodeSound(dir / "out.bin");
    const double each = 20 * std::log10(0.5 / channels);
    int sounding = 0;
    for (double f : c.tones) {
      if (f == 0) continue;
      EXPECT_NEAR(ToneDb(s.samples, 16000, f, 4000, 12000), each, 0.5) << c.name << " " << f << " Hz";
      ++sounding;
    }
    // Nothing but those tones: sine powers add.
    EXPECT_NEAR(RmsDb(s.samples, 4000, 12000), each - 3.01 + 10 * std::log10(sounding), 0.5) << c.name;
  }
}

// The resampler's low-pass keeps a tone above the new Nyquist frequency
// from folding back: 9 kHz into 16000 Hz is all but gone.
TEST_F(ConvertTest, ToneAboveTheNewNyquistFrequencyDoesNotAlias) {
  REQUIRE_TOOL("sox");
  Make("sox -n -r 44100 -c 1 -b 16 " + dir / "high.wav" + " synth 1 sine 9000 vol 0.7");
  const ConvertReport report = Convert("high.wav");
  ASSERT_TRUE(report.Done());
  const Sound s = DecodeSound(dir / "out.bin");
  // Input tone at -3.1 dBFS (RMS); whatever is left is at least 60 dB below.
  EXPECT_LT(RmsDb(s.samples, 2000, 14000), 20 * std::log10(0.7) - 3.01 - 60);
}

TEST(ResampleStage, GivesTheLengthItPromisesForAnyBlocking) {
  struct Case {
    int inRate, outRate;
    int64_t samples;
  } cases[] = {{44100, 16000, 44101}, {48000, 11025, 12345}, {8000, 16000, 7},     {16000, 8000, 1001},
               {22050, 11025, 3},     {96000, 6000, 96017},  {11025, 11025, 999}, {12000, 8000, 1}};
  for (const Case& c : cases) {
    for (std::size_t block : {std::size_t{1000}, std::size_t{4097}}) {
      Resampler stage(c.inRate, c.outRate);
      ASSERT_TRUE(stage.Ok());
      std::vector<float> in, out;
      int64_t made = 0;
      for (int64_t done = 0; done < c.samples; done += static_cast<int64_t>(in.size())) {
        in.assign(static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(block), c.samples - done)), 0.25f);
        stage.Push(in, out);
        made += static_cast<int64_t>(out.size());
      }
      stage.Finish(out);
      made += static_cast<int64_t>(out.size());
      EXPECT_EQ(made, ResampledLength(c.samples, c.inRate, c.outRate)) << c.inRate << "->" << c.outRate << " " << c.samples;
    }
  }
}

// A reader nobody takes from stops once kBlocksWaiting blocks wait, however
// long the file, so memory stays flat; taken from again, it delivers every
// sample in order.
TEST(ReadAheadStage, StopsWhileNothingIsTakenAndLosesNothing) {
  TempDir dir;
  // 30 s at a module rate, read unresampled: each sample tells its place.
  const auto at = [](int64_t i) { return static_cast<int16_t>(static_cast<uint16_t>(i * 7919)); };
  std::vector<int16_t> pcm(30 * 16000);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = at(static_cast<int64_t>(i));
  WriteFileBytes(dir / "long.wav", Pcm16Wav(16000, 1, pcm));
  ReadAhead chain(16000, nullptr);
  ASSERT_TRUE(chain.Open(dir / "long.wav"));
  BlockQueue::Backlog backlog;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    backlog = chain.Waiting();
    if (backlog.putterHeld || backlog.blocks > kBlocksWaiting) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(backlog.putterHeld) << backlog.blocks << " blocks waiting";
  EXPECT_EQ(backlog.blocks, kBlocksWaiting);
  // Far less than the file is waiting: the reading has stopped, not ended.
  ASSERT_LT(kBlocksWaiting * (1 << 14), pcm.size() / 2);

  std::vector<float> block;
  int64_t delivered = 0, misplaced = 0;
  while (chain.Next(block))
    for (float v : block) misplaced += v != at(delivered++) / 32768.0f;
  EXPECT_EQ(chain.Fault(), SourceFault::None);
  EXPECT_EQ(delivered, static_cast<int64_t>(pcm.size()));
  EXPECT_EQ(misplaced, 0);
}

// Blocks handed on with resampling (5 s at 44.1 kHz into 16000 Hz, several
// blocks, of any size, odd ones among them): the filter's state and a
// sample left over at a block's end are carried into the next block, so
// that the samples come to the length promised, to the sample.
TEST_F(ConvertTest, BlocksCarryTheirStateAcrossTheirBoundaries) {
  std::vector<float> samples = Sine(44100, 1, 5 * 44100);
  WriteFileBytes(dir / "long.wav", FloatWav(44100, 1, samples));
  const AudioScan scan = ScanAudio(dir / "long.wav", {});
  ASSERT_EQ(scan.samples, 5 * 44100);
  ASSERT_EQ(ConvertedSamples(scan, 16000), 5 * 16000);

  ReadAhead chain(16000, nullptr);
  ASSERT_TRUE(chain.Open(dir / "long.wav"));
  std::vector<float> block;
  int64_t delivered = 0, blocks = 0, odd = 0;
  while (chain.Next(block)) {
    delivered += static_cast<int64_t>(block.size());
    ++blocks;
    odd += block.size() % 2;
  }
  EXPECT_EQ(delivered, 5 * 16000);
  // What the test is about: several blocks, and an odd one among them.
  EXPECT_GE(blocks, 3);
  EXPECT_GE(odd, 1);

  for (int width : {0, 4}) {
    ConvertOptions options;
    options.searchWidth = width;
    const ConvertReport report = Convert("long.wav", options);
    ASSERT_TRUE(report.Done()) << width;
    EXPECT_EQ(report.samples, 5 * 16000) << width;
    // The tone runs on unbroken across the boundaries.
    const Sound s = DecodeSound(dir / "out.bin");
    EXPECT_NEAR(RmsDb(s.samples, 800, 79200), 20 * std::log10(0.5) - 3.01, 0.2) << width;
    EXPECT_NEAR(ToneDb(s.samples, 16000, 440, 800, 79200), 20 * std::log10(0.5), 0.2) << width;
  }
}

TEST(ClampStage, ClampsWhatDoesNotFitAndCountsIt) {
  const std::vector<float> in = {0.5f, -1.0f, 1.0f, 1.5f, -1.5f, 32767.4f / 32768, -32768.6f / 32768, 1e9f, 0.0f};
  std::vector<int16_t> out;
  EXPECT_EQ(ToPcm16(in, 1.0f, out), 5);
  EXPECT_EQ(out, (std::vector<int16_t>{16384, -32768, 32767, 32767, -32768, 32767, -32768, 32767, 0}));
  // The gain comes first: a half-scale sample doubled just fits.
  EXPECT_EQ(ToPcm16({0.5f, -0.5f}, 2.0f, out), 1);
  EXPECT_EQ(out, (std::vector<int16_t>{32767, -32768}));
  // Rounded to the nearest, ties to even; the edges of the range round in.
  EXPECT_EQ(ToPcm16({2.5f / 32768, 3.5f / 32768, -2.5f / 32768, 0.49f / 32768, 32767.49f / 32768, -32768.49f / 32768},
                    1.0f, out),
            0);
  EXPECT_EQ(out, (std::vector<int16_t>{2, 4, -2, 0, 32767, -32768}));
}

// Loudness brought to -20 LUFS, as an independent meter (ffmpeg's ebur128
// filter on the module's decoded samples) reads it; a loud target is held
// back by the peak ceiling instead.
TEST_F(ConvertTest, LoudnessReachesItsTargetUnderThePeakCeiling) {
  REQUIRE_TOOL("sox");
  REQUIRE_TOOL("ffmpeg");
  // Speech-band noise under a tremolo, quiet (about -38 LUFS), stereo 44.1 kHz.
  Make("sox -n -r 44100 -c 2 -b 16 " + dir / "quiet.wav" + " synth 4 pinknoise tremolo 3 60 vol 0.03 sinc 100-4000");
  struct Case {
    double target, peak;
    bool peakSets;
  } cases[] = {{-20, -1, false}, {-20, -12, true}, {-3, -1, true}};
  for (const Case& c : cases) {
    ConvertOptions options;
    options.loudness = true;
    options.loudnessLufs = c.target;
    options.peakDbfs = c.peak;
    const ConvertReport report = Convert("quiet.wav", options);
    ASSERT_TRUE(report.Done());
    EXPECT_EQ(report.gain.peakLimited, c.peakSets) << c.target << " " << c.peak;
    EXPECT_EQ(report.clamped, 0);
    const Sound s = DecodeSound(dir / "out.bin");
    std::string pcm(reinterpret_cast<const char*>(s.samples.data()), s.samples.size() * 2);
    WriteFileBytes(dir / "decoded.raw", pcm);
    const auto meter = RunTool("ffmpeg -nostats -f s16le -ar 16000 -ac 1 -i " + dir / "decoded.raw" +
                               " -af ebur128 -f null - 2>&1 | sed -n 's/^ *I: *\\(-*[0-9.]*\\) LUFS/\\1/p'");
    ASSERT_TRUE(meter && !meter->empty());
    const double lufs = std::stod(*meter);
    if (!c.peakSets) EXPECT_NEAR(lufs, c.target, 0.5);
    else EXPECT_LT(lufs, c.target - 0.5);
    // The module plays what its decoder gives: that stays under the ceiling.
    EXPECT_LE(PeakDb(s.samples, static_cast<std::size_t>(report.samples)), c.peak + 0.05) << c.target << " " << c.peak;
  }
}

// The 4-bit codes overshoot a steep edge: the ceiling holds on the samples
// the module's decoder gives, every one of them, alone and with
// --loudness. The gain is lowered from the first choice by about the
// overshoot met, the loudness's share of it kept, not set anew from the
// overshoot alone.
TEST_F(ConvertTest, PeakCeilingHoldsOnTheDecodedSamples) {
  REQUIRE_TOOL("ffmpeg");
  struct Case {
    std::string name;
    double level;     // the input's peak, full scale 1.0
    bool clicks;      // 2 ms clicks in silence; else a 500 Hz square wave
    double loudness;  // LUFS; 0 for none
  } cases[] = {
      {"square", 1.0, false, 0},
      {"quiet_square_loudness", 0.1, false, -1},
      {"clicks", 1.0, true, 0},
      {"quiet_clicks_loudness", 0.05, true, -10},
  };
  const double ceiling = std::pow(10.0, -1 / 20.0);
  for (const Case& c : cases) {
    std::vector<int16_t> pcm(16000, 0);
    const auto top = static_cast<int16_t>(std::lround(c.level * 32767));
    for (std::size_t i = 0; i < pcm.size(); ++i)
      if (!c.clicks) pcm[i] = i / 16 % 2 ? top : static_cast<int16_t>(-top);
      else if (i % 400 >= 200 && i % 400 < 232) pcm[i] = top;
    WriteFileBytes(dir / (c.name + ".wav"), Pcm16Wav(16000, 1, pcm));
    // The gain chosen before any overshoot is known: the loudness's, but
    // for the input's own peak.
    double first = (ceiling - 0.5 / 32768) / (top / 32768.0);
    if (c.loudness != 0) first = std::min(first, std::pow(10.0, (c.loudness - MeteredLufs(pcm, dir)) / 20));

    ConvertOptions options;
    options.peak = true;
    options.peakDbfs = -1;
    options.loudness = c.loudness != 0;
    options.loudnessLufs = c.loudness;
    const ConvertReport report = Convert(c.name + ".wav", options);
    ASSERT_TRUE(report.Done()) << c.name;
    EXPECT_EQ(report.clamped, 0) << c.name;
    const Sound s = DecodeSound(dir / "out.bin");
    int peak = 0;
    for (int16_t v : s.samples) peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_LE(peak / 32768.0, ceiling) << c.name;
    EXPECT_TRUE(report.gain.peakLimited) << c.name;
    // The fixture overshoots; the overshoot is a few tenths of a dB.
    EXPECT_LT(report.gain.gain, first * 0.999) << c.name;
    EXPECT_GT(20 * std::log10(report.gain.gain / first), -1.5) << c.name;
  }
}

// One second of near-silence (noise at -70 dBFS) either side of half a
// second of tone: the silence goes, 10 ms either side of the tone stay.
TEST_F(ConvertTest, TrimCutsTheSilenceAroundTheSound) {
  REQUIRE_TOOL("sox");
  Make("sox -n -r 48000 -c 2 -b 16 " + dir / "tone.wav" + " synth 0.5 sine 1000 vol 0.5 pad 1 1");
  Make("sox -n -r 48000 -c 2 -b 16 " + dir / "hiss.wav" + " synth 2.5 whitenoise vol 0.0003");
  Make("sox -m " + dir / "tone.wav" + " " + dir / "hiss.wav" + " " + dir / "padded.wav");
  ConvertOptions options;
  options.trim = true;
  options.trimDbfs = -40;
  const ConvertReport report = Convert("padded.wav", options);
  ASSERT_TRUE(report.Done());
  EXPECT_NEAR(static_cast<double>(report.samples) / 16000, 0.5 + 2 * kTrimMarginSeconds, 0.010);
  const Sound s = DecodeSound(dir / "out.bin");
  std::size_t first = 0;
  while (first < s.samples.size() && std::abs(s.samples[first]) < 3000) ++first;
  EXPECT_NEAR(static_cast<double>(first) / 16000, kTrimMarginSeconds, 0.003);

  // Nothing above the level: nothing to keep, nothing written.
  options.trimDbfs = -3;
  std::filesystem::remove(dir / "out.bin");
  EXPECT_TRUE(Convert("padded.wav", options).silent);
  EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));
}

// A click in digital silence at a module rate, so that nothing is
// resampled: exactly the margin is kept before the first click and after
// the last, less where the file begins or ends sooner, and the clicks come
// out where they were.
TEST_F(ConvertTest, TrimKeepsExactlyTheMarginAroundTheSound) {
  const int64_t margin = std::llround(kTrimMarginSeconds * 16000);
  struct Case {
    std::string name;
    std::vector<int64_t> clicks;  // in 16000 samples
    SampleWindow kept;
  } cases[] = {
      {"one", {8000}, {8000 - margin, 8000 + 1 + margin}},
      {"two", {3000, 9001}, {3000 - margin, 9001 + 1 + margin}},
      {"near_start", {100}, {0, 100 + 1 + margin}},
      {"first_sample", {0}, {0, 1 + margin}},
      {"near_end", {15950}, {15950 - margin, 16000}},
      {"last_sample", {15999}, {15999 - margin, 16000}},
  };
  ConvertOptions options;
  options.trim = true;
  options.trimDbfs = -40;
  for (const Case& c : cases) {
    std::vector<int16_t> pcm(16000, 0);
    for (int64_t at : c.clicks) pcm[static_cast<std::size_t>(at)] = 16384;
    WriteFileBytes(dir / (c.name + ".wav"), Pcm16Wav(16000, 1, pcm));
    const AudioScan scan = ScanAudio(dir / (c.name + ".wav"), options);
    ASSERT_EQ(scan.fault, SourceFault::None) << c.name;
    EXPECT_EQ(scan.window.begin, c.kept.begin) << c.name;
    EXPECT_EQ(scan.window.end, c.kept.end) << c.name;
    EXPECT_EQ(ConvertedSamples(scan, 16000), c.kept.Length()) << c.name;

    // The chain delivers that stretch and nothing else.
    ReadAhead chain(16000, &scan.window);
    ASSERT_TRUE(chain.Open(dir / (c.name + ".wav"))) << c.name;
    std::vector<float> block, kept;
    while (chain.Next(block)) kept.insert(kept.end(), block.begin(), block.end());
    std::vector<float> expected(static_cast<std::size_t>(c.kept.Length()), 0.0f);
    for (int64_t at : c.clicks) expected[static_cast<std::size_t>(at - c.kept.begin)] = 0.5f;
    EXPECT_EQ(kept, expected) << c.name;

    // The sound file holds its whole pairs.
    const ConvertReport report = ConvertAudio(dir / (c.name + ".wav"), options, &scan, dir / "out.bin", kNeverStop);
    ASSERT_TRUE(report.Done()) << c.name;
    EXPECT_EQ(report.samples, c.kept.Length() / 2 * 2) << c.name;
  }
}

// --loudness with --trim: the loudness is measured on the stretch that is
// kept, not on the whole file. A tone inside long hiss that counts in the
// loudness (it passes its gates) but lies below the trim level: measured
// over the hiss as well, the tone would come out some 8 dB too loud.
TEST_F(ConvertTest, LoudnessIsMeasuredOnWhatTrimKeeps) {
  REQUIRE_TOOL("ffmpeg");
  std::vector<int16_t> pcm(9 * 16000);
  uint32_t noise = 12345;
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    noise = noise * 1664525u + 1013904223u;
    // Hiss within +-0.05 (-26 dBFS at most), the tone 0.3 from 4 s to 5 s.
    double v = 0.05 * (static_cast<double>(noise >> 8) / (1 << 23) - 1);
    if (i >= 4 * 16000 && i < 5 * 16000) v += 0.3 * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / 16000);
    pcm[i] = static_cast<int16_t>(std::lround(v * 32768));
  }
  WriteFileBytes(dir / "hiss.wav", Pcm16Wav(16000, 1, pcm));
  ConvertOptions options;
  options.trim = true;
  options.trimDbfs = -20;
  options.loudness = true;
  options.loudnessLufs = -23;
  const ConvertReport report = Convert("hiss.wav", options);
  ASSERT_TRUE(report.Done());
  EXPECT_FALSE(report.gain.peakLimited);
  EXPECT_NEAR(static_cast<double>(report.samples) / 16000, 1 + 2 * kTrimMarginSeconds, 0.002);
  EXPECT_NEAR(MeteredLufs(DecodeSound(dir / "out.bin").samples, dir), options.loudnessLufs, 0.5);
}

// A stop asked for between blocks (Ctrl-C in orvel-cli) ends the conversion
// in either pass; a sound file made before is left as it was.
TEST_F(ConvertTest, StopLeavesTheEarlierSoundFile) {
  REQUIRE_TOOL("sox");
  Make("sox -n -r 44100 -c 2 -b 16 " + dir / "long.wav" + " synth 5 sine 440 vol 0.5");
  for (const bool loudness : {false, true}) {
    ConvertOptions options;
    options.loudness = loudness;
    options.loudnessLufs = -20;
    WriteFileBytes(dir / "out.bin", "an earlier sound");
    int blocks = 0;
    const ConvertReport report =
        ConvertAudio(dir / "long.wav", options, nullptr, dir / "out.bin", [&blocks] { return ++blocks > 3; });
    EXPECT_EQ(report.end, SampleEncodeEnd::FeedFailed) << loudness;
    EXPECT_EQ(report.fault, SourceFault::None) << loudness;
    EXPECT_EQ(ReadFileBytes(dir / "out.bin"), "an earlier sound") << loudness;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "a temporary was left";
  }
}

// A stop in a later reading of the file ends the conversion as a stop in
// the first does: the earlier sound file stays as it was, no temporary is
// left. The later readings: the standard encoder's, once the search has
// lost over the file (the stop comes on the first question past as many as
// a standard-quality conversion asks), and a further try at the peak
// ceiling (the stop comes once a second temporary shows).
TEST_F(ConvertTest, StopInALaterReadingLeavesTheEarlierSoundFile) {
  // A triangle wave, then the loudest alternation to the end: a search of
  // width 2 loses to the standard stream over it.
  std::vector<int16_t> losing;
  for (int i = 0; i < 3900; ++i) {
    const int phase = i % 20, rise = 4 * 4000 * phase / 20;
    losing.push_back(static_cast<int16_t>(phase < 10 ? rise - 4000 : 3 * 4000 - rise));
  }
  for (int i = 3900; i < 4500; ++i) losing.push_back(static_cast<int16_t>(i % 2 ? 24000 : -24000));
  // A full-scale square wave: its decoded samples overshoot the ceiling.
  std::vector<int16_t> square(16000);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = i / 16 % 2 ? 32767 : -32767;
  const auto temporaries = [&] {
    std::vector<std::string> names;
    for (const std::string& name : NamesIn(dir.path()))
      if (name.find(".tmp-") != std::string::npos) names.push_back(name);
    return names;
  };
  struct Case {
    std::string name;
    std::vector<int16_t> pcm;
    ConvertOptions options;
    bool secondTemporary;  // else: past a standard-quality conversion's questions
  } cases[] = {
      {"the search lost", losing, [] {
         ConvertOptions o;
         o.searchWidth = 2;
         return o;
       }(), false},
      {"the ceiling's second try", square, [] {
         ConvertOptions o;
         o.peak = true;
         o.peakDbfs = -1;
         return o;
       }(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir / "in.wav", Pcm16Wav(16000, 1, c.pcm));
    int standardAsks = 0;
    ConvertOptions standard;
    standard.peak = c.options.peak;
    standard.peakDbfs = c.options.peakDbfs;
    ASSERT_TRUE(ConvertAudio(dir / "in.wav", standard, nullptr, dir / "out.bin", [&] {
                  ++standardAsks;
                  return false;
                }).Done());
    WriteFileBytes(dir / "out.bin", "an earlier sound");
    int asks = 0;
    std::string firstTemporary;
    const auto stop = [&] {
      if (!c.secondTemporary) return ++asks > standardAsks;
      for (const std::string& name : temporaries()) {
        if (firstTemporary.empty()) firstTemporary = name;
        if (name != firstTemporary) return true;
      }
      return false;
    };
    const ConvertReport report = ConvertAudio(dir / "in.wav", c.options, nullptr, dir / "out.bin", stop);
    EXPECT_EQ(report.end, SampleEncodeEnd::FeedFailed);
    EXPECT_EQ(report.fault, SourceFault::None);
    EXPECT_EQ(ReadFileBytes(dir / "out.bin"), "an earlier sound");
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
  }
}

// A WAV file whose data ends before the length its "data" chunk
// announces is cut short, wherever the chunk lies; a header that a
// streaming writer could not go back to fill in announces no length.
TEST_F(ConvertTest, WavLengthIsTheDataChunksOwn) {
  using namespace sound_fixture;
  struct Case {
    std::string name, bytes;
    SourceFault fault;
    double seconds;  // where the audio ends, when cut short
  } cases[] = {
      {"whole.wav", Riff(Fmt(16000) + Data(2 * 16000)), SourceFault::None, 0},
      {"cut.wav", Riff(Fmt(16000) + Data(2 * 20000, 2 * 32000)), SourceFault::CutShort, 1.25},
      // An odd-sized chunk before the data, and its pad byte.
      {"listed.wav", Riff(Fmt(8000) + Chunk("LIST", std::string(27, 'x')) + Data(2 * 6000, 2 * 8000)),
       SourceFault::CutShort, 0.75},
      {"stereo48k.wav", Riff(Fmt(48000, 1, 2, 4) + Data(4 * 24000, 4 * 96000)), SourceFault::CutShort, 0.5},
      {"ffmpeg_pipe.wav", Riff(Fmt(16000) + Data(2 * 16000, 0xFFFFFFFF)), SourceFault::None, 0},
      {"sox_pipe.wav", Riff(Fmt(16000) + Data(2 * 16000, 0x7FFFF000)), SourceFault::None, 0},
      {"unsized.wav", Riff(Fmt(16000) + Data(2 * 16000, 0)), SourceFault::None, 0},
  };
  for (const Case& c : cases) {
    WriteFileBytes(dir / c.name, c.bytes);
    std::filesystem::remove(dir / "out.bin");
    const ConvertReport report = Convert(c.name);
    EXPECT_EQ(report.fault, c.fault) << c.name << ": " << SourceFaultText(report.fault);
    EXPECT_NEAR(report.faultSeconds, c.seconds, 0.001) << c.name;
    EXPECT_EQ(std::filesystem::exists(dir / "out.bin"), c.fault == SourceFault::None) << c.name;
  }
}

// A float sample that is infinite or not a number is refused where it is,
// in every pass: no gain is ever taken from it (an infinite peak made the
// gain 0 and the sound all silence).
TEST_F(ConvertTest, NonFiniteSampleIsRefusedWhereItIs) {
  struct Case {
    std::string name;
    int channels;
    float bad;
    int at;  // the sample frame it replaces, at 16000 Hz
    ConvertOptions options;
  } cases[] = {
      {"inf_peak.wav", 1, INFINITY, 8000, {.peak = true, .peakDbfs = -1}},
      {"minus_inf_loudness.wav", 1, -INFINITY, 4000, {.loudness = true, .loudnessLufs = -20}},
      {"nan_stereo.wav", 2, NAN, 12000, {}},
      {"nan_trimmed.wav", 1, NAN, 100, {.trim = true, .trimDbfs = -40}},
  };
  for (const Case& c : cases) {
    std::vector<float> samples = Sine(16000, c.channels, 16000);
    samples[static_cast<std::size_t>(c.at * c.channels + c.channels - 1)] = c.bad;
    WriteFileBytes(dir / c.name, FloatWav(16000, c.channels, samples));
    const ConvertReport report = Convert(c.name, c.options);
    EXPECT_EQ(report.fault, SourceFault::NotFinite) << c.name << ": " << SourceFaultText(report.fault);
    EXPECT_NEAR(report.faultSeconds, c.at / 16000.0, 1e-9) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.bin")) << c.name;
  }
}

// Of several sound tracks the first is taken, whichever carries the
// "default" mark.
TEST_F(ConvertTest, TheFirstSoundTrackIsTaken) {
  REQUIRE_TOOL("sox");
  REQUIRE_TOOL("ffmpeg");
  Make("sox -n -r 8000 -c 1 -b 16 " + dir / "first.wav" + " synth 1 sine 300 vol 0.5");
  Make("sox -n -r 48000 -c 2 -b 16 " + dir / "second.wav" + " synth 3 sine 1000 vol 0.5");
  for (const std::string name : {"two.mkv", "two.mp4"}) {
    Make("cd " + dir.path() + " && ffmpeg -i first.wav -i second.wav -map 0:a -map 1:a -disposition:a:0 0 " +
         "-disposition:a:1 default " + name + " >/dev/null 2>&1 </dev/null");
    const ConvertReport report = Convert(name);
    ASSERT_TRUE(report.Done()) << name << ": " << SourceFaultText(report.fault);
    EXPECT_NEAR(static_cast<double>(report.samples) / 16000, 1.0, 0.1) << name;
    const Sound s = DecodeSound(dir / "out.bin");
    EXPECT_NEAR(ToneDb(s.samples, 16000, 300, 4000, 12000), 20 * std::log10(0.5), 1.0) << name;
  }
}

// MP3 files joined end to end (cat a.mp3 b.mp3): one at the same rate
// plays through, the second one's tag and all; where the rate changes,
// the refusal says where, after the first file's second. A single MP3 at
// a low rate is whole, its header's length holding the encoder's delay.
TEST_F(ConvertTest, JoinedMp3sAndWhereTheRateChanges) {
  REQUIRE_TOOL("sox");
  REQUIRE_TOOL("ffmpeg");
  Make("sox -n -r 8000 -c 1 -b 16 " + dir / "low.wav" + " synth 1 sine 300 vol 0.5");
  Make("sox -n -r 48000 -c 1 -b 16 " + dir / "high.wav" + " synth 3 sine 1000 vol 0.5");
  for (const std::string tags : {"", "_bare"}) {
    const std::string bare = tags.empty() ? "" : " -id3v2_version 0 -write_xing 0";
    for (const std::string part : {"low", "high"})
      Make("ffmpeg -i " + dir / (part + ".wav") + " -c:a libmp3lame" + bare + " " + dir / (part + tags + ".mp3") +
           " >/dev/null 2>&1 </dev/null");
    Make("cat " + dir / ("low" + tags + ".mp3") + " " + dir / ("low" + tags + ".mp3") + " >" + dir / ("same" + tags + ".mp3"));
    Make("cat " + dir / ("low" + tags + ".mp3") + " " + dir / ("high" + tags + ".mp3") + " >" +
         dir / ("changed" + tags + ".mp3"));
    struct Case {
      std::string name;
      double seconds;  // the audio made, or where the rate changes
      SourceFault fault;
    } cases[] = {
        {"low" + tags + ".mp3", 1, SourceFault::None},
        {"same" + tags + ".mp3", 2, SourceFault::None},
        {"changed" + tags + ".mp3", 1, SourceFault::RateChanged},
    };
    for (const Case& c : cases) {
      const ConvertReport report = Convert(c.name);
      EXPECT_EQ(report.fault, c.fault) << c.name << ": " << SourceFaultText(report.fault);
      // The decoder's delay and padding, kept where no header says them,
      // add up to a sixth of a second at 8000 Hz.
      const double seconds = c.fault == SourceFault::None ? static_cast<double>(report.samples) / 16000 : report.faultSeconds;
      EXPECT_GE(seconds, c.seconds - 0.01) << c.name;
      EXPECT_LE(seconds, c.seconds + 0.35) << c.name;
    }
  }
}

// orvel-cli convert as a user runs it.
class ConvertCliTest : public ::testing::Test {
 protected:
  Outcome Run(std::vector<std::string> args) {
    args.insert(args.begin(), "convert");
    args.insert(args.begin() + 1, {"--dir", work.path()});
    return Cli(args, files);
  }
  std::string Output(const std::string& name) const { return work / ("download/" + name + ".bin"); }
  TempDir src;    // the user's audio files
  TempDir work;   // --dir
  TempDir files;  // what the runs print
};

// A 16-bit mono WAV at a module rate, converted with nothing else asked,
// is the very sound file import makes of it.
TEST_F(ConvertCliTest, ModuleReadyWavGivesImportsBytes) {
  using namespace sound_fixture;
  struct Case {
    std::string name, bytes;
    std::vector<std::string> options;
  } cases[] = {
      {"plain.wav", Riff(Fmt(16000) + Data(2 * 20001)), {}},
      // An odd sample count: import drops the half pair, and so does convert.
      {"odd.wav", Riff(Fmt(8000) + Data(2 * 4001)), {"--rate", "8000"}},
      {"listed.wav", Riff(Chunk("LIST", std::string(26, 'x')) + Fmt(11025) + Data(2 * 11025)), {"--rate", "11025"}},
      {"least.wav", Riff(Fmt(6000) + Data(100)), {"--rate", "6000"}},
  };
  for (const Case& c : cases) {
    WriteFileBytes(src / c.name, c.bytes);
    const std::string base = c.name.substr(0, c.name.size() - 4);
    ASSERT_EQ(Cli({"import", "--dir", work.path(), src / c.name}, files).status, 0) << c.name;
    const std::string imported = ReadFileBytes(Output(base));
    std::filesystem::remove(Output(base));
    std::vector<std::string> args = c.options;
    args.push_back(src / c.name);
    const Outcome run = Run(args);
    EXPECT_EQ(run.status, 0) << c.name << run.err;
    EXPECT_EQ(ReadFileBytes(Output(base)), imported) << c.name;
    EXPECT_EQ(run.out, "download\\" + base + ".bin\t" + std::to_string(imported.size() - 16) + "\t" +
                           (c.options.empty() ? "16000" : c.options[1]) + "\t" +
                           DurationText(static_cast<int32_t>(imported.size() - 16),
                                        c.options.empty() ? 16000 : std::stoi(c.options[1])) + "\n")
        << c.name;
  }
}

// The searching encoder through convert: the same bytes as through import,
// however the samples arrive, an odd last sample dropped. Where a narrow
// search loses to the standard stream over the file (a triangle wave, then
// the loudest alternation to a ragged end), that is the standard encoder's
// file, its padding included.
TEST_F(ConvertCliTest, QualityOptionsGiveImportsBytes) {
  using namespace sound_fixture;
  std::string losing;
  for (int i = 0; i < 4500; ++i) {
    const int phase = i % 20;
    const int triangle = phase < 10 ? 800 * phase - 4000 : 12000 - 800 * phase;
    const int v = i < 3900 ? triangle : i % 2 ? 24000 : -24000;
    losing += Le16(static_cast<uint16_t>(v));
  }
  const struct {
    std::string wav;
    std::vector<std::string> options;
    std::vector<std::string> importOptions;  // the import whose bytes convert gives
  } cases[] = {
      {Riff(Fmt(16000) + Data(2 * 20001)), {"--quality", "best"}, {"--quality", "best"}},
      {Riff(Fmt(16000) + Data(2 * 20001)),
       {"--quality=best", "--search-width=1"},
       {"--quality=best", "--search-width=1"}},
      {Riff(Fmt(16000) + Chunk("data", losing)), {"--quality", "best", "--search-width", "2"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.back());
    WriteFileBytes(src / "v.wav", c.wav);
    std::vector<std::string> args = {"import", "--dir", work.path(), src / "v.wav"};
    args.insert(args.end(), c.importOptions.begin(), c.importOptions.end());
    ASSERT_EQ(Cli(args, files).status, 0);
    const std::string imported = ReadFileBytes(Output("v"));
    std::filesystem::remove(Output("v"));
    args = c.options;
    args.push_back(src / "v.wav");
    const Outcome run = Run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFileBytes(Output("v")), imported);
  }
}

// Files that give no audio are each refused in one line that names the file
// and the reason; nothing is written for them, a half-written output is
// removed, and the other files are made all the same.
TEST_F(ConvertCliTest, BadInputIsRefusedWithItsReason) {
  REQUIRE_TOOL("sox");
  REQUIRE_TOOL("ffmpeg");
  Make("sox -n -r 44100 -c 2 " + src / "good.wav" + " synth 2 sine 440 vol 0.5");
  Make("ffmpeg -i " + src / "good.wav" + " -c:a libmp3lame " + src / "song.mp3" + " >/dev/null 2>&1 </dev/null");
  // Damage in the middle of the MP3, after its first frames have been decoded.
  std::string mp3 = ReadFileBytes(src / "song.mp3");
  for (std::size_t i = 4000; i < 9000; ++i) mp3[i] = static_cast<char>(i * 7919 % 251);
  WriteFileBytes(src / "corrupt.mp3", mp3);
  const std::string wav = ReadFileBytes(src / "good.wav");
  WriteFileBytes(src / "cut.wav", wav.substr(0, wav.size() / 2));
  // 16-bit WAV files, whose header has no length but the data chunk's.
  Make("sox -n -r 16000 -c 1 -b 16 " + src / "speech16k.wav" + " synth 3.1 pinknoise vol 0.3");
  Make("head -c 50000 " + src / "speech16k.wav" + " >" + src / "cut16k.wav");
  Make("sox -n -r 48000 -c 2 -b 16 " + src / "stereo48k.wav" + " synth 2 sine 440 vol 0.3");
  Make("head -c 200000 " + src / "stereo48k.wav" + " >" + src / "cut48k.wav");
  std::vector<float> infinite = Sine(16000, 1, 16000);
  infinite[8000] = INFINITY;
  WriteFileBytes(src / "infinite.wav", FloatWav(16000, 1, infinite));
  WriteFileBytes(src / "empty.wav", "");
  WriteFileBytes(src / "notes.wav", "Meeting notes: ask for the new prompts by Friday.\n");
  Make("ffmpeg -f lavfi -i color=c=blue:s=32x32:d=0.2 " + src / "silent_film.mkv" + " >/dev/null 2>&1 </dev/null");
  std::filesystem::create_directory(src / "folder.wav");
  struct Case {
    std::string name, reason;
  } cases[] = {
      {"corrupt.mp3", "音频数据已损坏"},
      {"cut.wav", "音频文件不完整，在第1.0秒处中断！"},
      {"cut16k.wav", "音频文件不完整，在第1.6秒处中断！"},
      {"cut48k.wav", "音频文件不完整，在第1.0秒处中断！"},
      {"infinite.wav", "音频数据中有无穷大或无效数值的采样（在第0.5秒处），无法转换！"},
      {"empty.wav", "文件是空的，没有任何内容！"},
      {"notes.wav", "不是可识别的音频文件，或文件已损坏！"},
      {"silent_film.mkv", "文件中没有音频！"},
      {"folder.wav", "打开文件失败，请检查文件是否存在或正被使用！"},
      {"missing.wav", "打开文件失败，请检查文件是否存在或正被使用！"},
  };
  std::vector<std::string> args = {"--quiet"};
  for (const Case& c : cases) args.push_back(src / c.name);
  args.push_back(src / "good.wav");
  const Outcome run = Run(args);
  EXPECT_EQ(run.status, 1);
  for (const Case& c : cases) {
    EXPECT_NE(run.err.find(src / c.name + ": " + c.reason), std::string::npos) << c.name << "\n" << run.err;
    EXPECT_FALSE(std::filesystem::exists(Output(c.name.substr(0, c.name.rfind('.'))))) << c.name;
  }
  EXPECT_EQ(run.err.find("song"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(Output("good")));
  EXPECT_EQ(run.out.rfind("download\\good.bin\t", 0), 0u) << run.out;
  EXPECT_NE(run.err.find("orvel-cli convert: 1 of 11 files ok, 10 failed"), std::string::npos) << run.err;
}

// A file that cannot be opened is told why, in the line after its notice
// and in its JSON object, as import tells it, whichever pass meets it
// first; a file made has null for both error and cause.
TEST_F(ConvertCliTest, AFileThatCannotBeOpenedIsToldWhyAsImportTellsIt) {
  using namespace sound_fixture;
  WriteFileBytes(src / "good.wav", Riff(Fmt(16000) + Data(2 * 4000)));
  std::filesystem::create_directory(src / "folder.wav");
  ASSERT_EQ(mkfifo((src / "fifo.wav").c_str(), 0644), 0);
  const std::string notice = "打开文件失败，请检查文件是否存在或正被使用！";
  struct Case {
    std::string path, cause;
  } cases[] = {
      {src / "missing.mp3", std::string(std::strerror(ENOENT)) + ": " + src / "missing.mp3"},
      {src / "good.wav/inside.wav", std::string(std::strerror(ENOTDIR)) + ": " + src / "good.wav/inside.wav"},
      {src / "folder.wav", std::string(std::strerror(EISDIR)) + ": " + src / "folder.wav"},
      {src / "fifo.wav", "not a regular file (a FIFO or a device): " + src / "fifo.wav"},
  };
  for (const Case& c : cases) {
    const Outcome imported = Cli({"import", "--dir", work.path(), c.path}, files);
    EXPECT_NE(imported.err.find(c.path + ": " + notice + "\n" + c.cause + "\n"), std::string::npos) << imported.err;
  }
  const std::vector<std::string> passes[] = {{}, {"--trim", "-45"}, {"--fit"}, {"--loudness", "-20"}};
  for (const std::vector<std::string>& pass : passes) {
    SCOPED_TRACE(pass.empty() ? "one pass" : pass[0]);
    std::vector<std::string> args = {"--quiet", "--json"};
    args.insert(args.end(), pass.begin(), pass.end());
    for (const Case& c : cases) args.push_back(c.path);
    args.push_back(src / "good.wav");
    const Outcome run = Run(args);
    EXPECT_EQ(run.status, 1);
    std::string objects;
    for (const Case& c : cases) {
      EXPECT_NE(run.err.find(c.path + ": " + notice + "\n" + c.cause + "\n"), std::string::npos) << run.err;
      objects += "{\"file\":\"" + c.path + "\",\"result\":\"failed\",\"error\":\"" + notice + "\",\"cause\":\"" +
                 c.cause + "\"}\n";
    }
    EXPECT_EQ(run.out.rfind(objects + "{\"file\":\"" + src / "good.wav" + "\",\"result\":\"ok\",", 0), 0u) << run.out;
    const std::string made = ",\"error\":null,\"cause\":null}\n";
    EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), made.size())), made) << run.out;
  }
}

// A name is a file's, never a URL, however much of it looks like one.
TEST_F(ConvertCliTest, NamesAreFilesNotUrls) {
  using namespace sound_fixture;
  const std::string wav = Riff(Fmt(16000) + Data(2 * 16000));
  const std::string names[] = {"pipe:0.wav", "01:intro.wav", "file:voice.wav", "concat:a.wav"};
  for (const std::string& name : names) {
    WriteFileBytes(src / name, wav);
    const Outcome run = Cli({"convert", "--dir", work.path(), name}, files, src.path());
    EXPECT_EQ(run.status, 0) << name << "\n" << run.err;
    EXPECT_EQ(ReadFileBytes(Output(name.substr(0, name.size() - 4))).size(), 16 + 8192u) << name;
  }
}

// A name the output would leave DIR/download by, or that would break a
// list-file line, is refused; two inputs that would make one sound file
// are not quietly merged.
TEST_F(ConvertCliTest, NamesThatEscapeOrCollideAreRefused) {
  using namespace sound_fixture;
  const std::string wav = Riff(Fmt(16000) + Data(2000));
  std::filesystem::create_directory(src / "a");
  std::filesystem::create_directory(src / "b");
  const std::string escape = src / "..\\..\\escaped.wav";
  const std::string newline = src / "two\nlines.wav";
  for (const std::string& path : {escape, newline, src / "a/same.wav", src / "b/same.wav"}) WriteFileBytes(path, wav);
  const Outcome run = Run({"--quiet", escape, newline, src / "a/same.wav", src / "b/same.wav"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(escape + ": 文件名含有"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("two\\nlines.wav': 文件名含有"), std::string::npos) << run.err;  // named as $'...'

  EXPECT_NE(run.err.find(src / "b/same.wav: 与前面的文件同名"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(work / "escaped.bin"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(work.path()).parent_path().parent_path() / "escaped.bin"));
  EXPECT_EQ(run.out, "download\\same.bin\t512\t16000\t0.0\n");
}

// --fit chooses one rate for the whole set, the highest that fits the model
// with its directory: at the page where 16000 Hz stops fitting, 11025 Hz is
// taken; a set too big even at 6000 Hz is refused whole.
TEST_F(ConvertCliTest, FitChoosesTheHighestRateThatHoldsTheSet) {
  REQUIRE_TOOL("sox");
  const auto tone = [&](const std::string& name, int rate, int64_t samples) {
    const std::string r = std::to_string(rate);
    Make("sox -r " + r + " -n -r " + r + " -c 1 -b 16 " + src / name + " synth " + std::to_string(samples) +
         "s sine 300 vol 0.3");
  };
  // 4 Mbit: 2048 pages, 16 of them the directory. 1000 + 1032 pages at
  // 16000 Hz fill it exactly; two samples more need one page more.
  tone("first.wav", 16000, 1000 * 512);
  tone("fills.wav", 16000, 1032 * 512);
  tone("over.wav", 16000, 1032 * 512 + 2);
  struct Case {
    std::string second;
    std::string rate;
  } cases[] = {{"fills.wav", "16000"}, {"over.wav", "11025"}};
  for (const Case& c : cases) {
    const Outcome run = Run({"--quiet", "--fit", "--model", "4", src / "first.wav", src / c.second});
    EXPECT_EQ(run.status, 0) << c.second << run.err;
    EXPECT_NE(run.err.find("选用采样频率" + c.rate + "Hz"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("download\\first.bin\t"), std::string::npos);
    EXPECT_NE(run.out.find("\t" + c.rate + "\t"), std::string::npos) << run.out;
    const Outcome plan = Cli({"plan", "--model", "4", Output("first"), Output(c.second.substr(0, c.second.size() - 4))}, files);
    EXPECT_EQ(plan.status, 0) << c.second << plan.err;
  }
  // 180 s at 6000 Hz: 540000 data bytes, 2110 pages, 78 more than there are.
  tone("long.wav", 6000, 180 * 6000);
  std::filesystem::remove_all(work / "download");
  const Outcome run = Run({"--quiet", "--fit", "--model", "ORVEL(04)-04Mb", src / "long.wav"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("还差78页"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(std::filesystem::is_empty(work / "download"));
}

// Every file of a run is in its JSON, with null for a cause there is none
// of, and the run ends with its summary: a set too big for the model even
// at 6000 Hz gives each file not refused before the notice that says so.
TEST_F(ConvertCliTest, EveryFileIsInTheJsonWhenTheSetDoesNotFit) {
  REQUIRE_TOOL("sox");
  Make("sox -r 6000 -n -r 6000 -c 1 -b 16 " + src / "long.wav" + " synth 180 sine 300 vol 0.3");
  WriteFileBytes(src / "empty.wav", "");
  const std::string empty = "文件是空的，没有任何内容！";
  const std::string fit = "即使以6000Hz转换，全部声音也需要2126页，超出ORVEL(04)-04Mb的容量2048页，还差78页，没有转换任何文件！";
  const std::string files = "{\"file\":\"" + src / "empty.wav" + "\",\"result\":\"failed\",\"error\":\"" + empty +
                            "\",\"cause\":null}\n"
                            "{\"file\":\"" + src / "long.wav" + "\",\"result\":\"failed\",\"error\":\"" + fit +
                            "\",\"cause\":null}\n";
  // With --list, the list file's object too: not made, and one there
  // already is left as it was.
  const std::string list = work / "set.lst";
  WriteFileBytes(list, "download\\older.bin\r\n");
  struct Case {
    std::vector<std::string> options;
    std::string out;
  } cases[] = {
      {{}, files},
      {{"--list", list},
       files + "{\"list\":\"" + list + "\",\"result\":\"failed\",\"rows\":0,\"error\":\"" + fit + "\",\"cause\":null}\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--quiet", "--json", "--fit"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {src / "empty.wav", src / "long.wav"});
    const Outcome run = Run(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err.rfind(src / "empty.wav: " + empty + "\n" + fit + "\norvel-cli convert: 0 of 2 files ok, 2 failed, ", 0),
              0u)
        << run.err;
    EXPECT_EQ(ReadFileBytes(list), "download\\older.bin\r\n");
  }
}

// A set for one module has at most as many sounds as its directory has
// entries: more, with --list or --fit, are refused before anything is
// made, each file in its JSON; one fewer gives a list that list, plan and
// download take.
TEST_F(ConvertCliTest, ASetForOneModuleKeepsToTheListLimit) {
  using namespace sound_fixture;
  const std::string wav = Riff(Fmt(16000) + Data(200));
  std::vector<std::string> inputs;
  for (int i = 0; i <= kSoundRowLimit; ++i) {
    inputs.push_back(src / ("p" + std::to_string(i) + ".wav"));
    WriteFileBytes(inputs.back(), wav);
  }
  const std::string list = work / "set.lst";
  const std::string limit = "数量限制，不能继续导入文件！";
  for (const std::vector<std::string>& option :
       {std::vector<std::string>{"--list", list}, {"--fit"}, {"--fit", "--list", list}}) {
    std::vector<std::string> args = {"--quiet", "--json"};
    args.insert(args.end(), option.begin(), option.end());
    args.insert(args.end(), inputs.begin(), inputs.end());
    const Outcome run = Run(args);
    EXPECT_EQ(run.status, 1) << option[0];
    std::string objects;
    for (const std::string& f : inputs)
      objects += "{\"file\":\"" + f + "\",\"result\":\"failed\",\"error\":\"" + limit + "\",\"cause\":null}\n";
    // The list file is not made either, and says so in its own object.
    if (option.back() == list)
      objects += "{\"list\":\"" + list + "\",\"result\":\"failed\",\"rows\":0,\"error\":\"" + limit + "\",\"cause\":null}\n";
    EXPECT_EQ(run.out, objects) << option[0];
    EXPECT_EQ(run.err.rfind(limit + "\norvel-cli convert: 0 of 255 files ok, 255 failed, ", 0), 0u) << run.err;
    EXPECT_FALSE(std::filesystem::exists(list));
    EXPECT_TRUE(std::filesystem::is_empty(work / "download")) << option[0];
  }
  inputs.pop_back();
  std::vector<std::string> args = {"--quiet", "--list", list};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const Outcome run = Run(args);
  EXPECT_EQ(run.status, 0) << run.err;
  const Outcome listed = Cli({"list", "--dir", work.path(), list}, files);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), kSoundRowLimit);
  EXPECT_EQ(Cli({"plan", "--dir", work.path(), list}, files).status, 0);
}

// On a full disk the cause names the file the user asked for, never the
// hidden temporary it was being written under, in the JSON too.
TEST_F(ConvertCliTest, AFullDiskIsToldByTheTargetsName) {
  using namespace sound_fixture;
  std::filesystem::create_directories(work / "download");
  std::filesystem::create_directories(work / "lists");
  TinyDisk sounds(work / "download");
  SKIP_UNLESS_MOUNTED(sounds);
  TinyDisk lists(work / "lists");
  SKIP_UNLESS_MOUNTED(lists);
  WriteFileBytes(work / "lists/filler", std::string(64 * 1024, '\0'));  // not a byte left
  WriteFileBytes(src / "big.wav", Riff(Fmt(16000) + Data(2 * 16000 * 20)));  // 160 KB of codes
  WriteFileBytes(src / "small.wav", Riff(Fmt(16000) + Data(2000)));
  const std::string list = work / "lists/set.lst";
  const Outcome run = Run({"--quiet", "--json", "--list", list, src / "big.wav", src / "small.wav"});
  EXPECT_EQ(run.status, 1);
  const std::string soundCause = "No space left on device: " + Output("big");
  const std::string listCause = "No space left on device: " + list;
  const std::vector<std::string> lines = {
      "{\"file\":\"" + src / "big.wav" +
          "\",\"result\":\"failed\",\"error\":\"创建输出文件失败，请检查download子目录或磁盘空间！\",\"cause\":\"" + soundCause +
          "\"}",
      "{\"list\":\"" + list + "\",\"result\":\"failed\",\"rows\":1,\"error\":\"创建列表文件失败！\",\"cause\":\"" + listCause +
          "\"}",
  };
  EXPECT_EQ(run.out.find(lines[0] + "\n"), 0u) << run.out;
  EXPECT_NE(run.out.find("\n" + lines[1] + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("\n" + soundCause + "\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("\n" + listCause + "\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(".tmp-"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(Output("big")));
}

// --list writes the window's list file of the sounds made, so that 导入列表
// loads them; the clamped samples of a too-loud float file are counted in a
// warning, and the sound is made.
TEST_F(ConvertCliTest, ListNamesTheSoundsMadeAndClampingIsReported) {
  REQUIRE_TOOL("sox");
  Make("sox -n -r 16000 -c 1 -e floating-point -b 32 " + src / "hot.wav" + " synth 0.5 sine 1000 vol 2");
  Make("sox -n -r 22050 -c 2 " + src / "calm.wav" + " synth 0.5 sine 500 vol 0.5");
  WriteFileBytes(src / "broken.wav", "RIFF");
  const std::string list = work / "prompts.lst";
  const Outcome run = Run({"--quiet", "--list", list, src / "hot.wav", src / "broken.wav", src / "calm.wav"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadFileBytes(list), "download\\hot.bin\r\ndownload\\calm.bin\r\n");
  EXPECT_NE(run.err.find(src / "hot.wav: 警告："), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("个采样超出16位范围，已限幅。"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(src / "calm.wav: 警告"), std::string::npos) << run.err;
  // The list reads back as the window would list it.
  const Outcome listed = Cli({"list", "--dir", work.path(), list}, files);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "1\t" + run.out.substr(0, run.out.find('\n') + 1) + "2\t" + run.out.substr(run.out.find('\n') + 1));
  // A clamped tone is held at full scale, never wrapped to the other side.
  const Sound s = DecodeSound(Output("hot"));
  EXPECT_GT(ToneDb(s.samples, 16000, 1000, 1000, 7000), -1.0);
}

// A list file that cannot be written fails the run, though every sound
// was made: exit status 1, and the notice says which file and why.
TEST_F(ConvertCliTest, ListThatCannotBeWrittenFailsTheRun) {
  using namespace sound_fixture;
  WriteFileBytes(src / "a.wav", Riff(Fmt(16000) + Data(2 * 1000)));
  WriteFileBytes(src / "b.wav", Riff(Fmt(16000) + Data(2 * 1000)));
  const std::string list = work / "no such folder/prompts.lst";
  for (const bool json : {false, true}) {
    std::filesystem::remove_all(work / "download");
    std::vector<std::string> args = {"--quiet", "--list", list, src / "a.wav", src / "b.wav"};
    if (json) args.insert(args.begin(), "--json");
    const Outcome run = Run(args);
    EXPECT_EQ(run.status, 1) << json << "\n" << run.err;
    EXPECT_NE(run.err.find(list + ": 创建列表文件失败！\n" + std::strerror(ENOENT) + ": " + list + "\n"),
              std::string::npos)
        << json << "\n" << run.err;
    EXPECT_TRUE(std::filesystem::exists(Output("a")) && std::filesystem::exists(Output("b"))) << json;
    EXPECT_FALSE(std::filesystem::exists(work / "no such folder")) << json;
    if (json)
      EXPECT_NE(run.out.find("{\"list\":\"" + list + "\",\"result\":\"failed\""), std::string::npos) << run.out;
    else
      EXPECT_EQ(run.out.find("prompts"), std::string::npos) << run.out;
  }
}

TEST_F(ConvertCliTest, OptionsOutOfRangeAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--rate", "12000", "x.wav"}, "would play slow"},
      {{"--rate", "22050", "x.wav"}, "--rate takes 6000, 8000, 11025 or 16000"},
      {{"--fit", "--rate", "8000", "x.wav"}, "--rate and --fit"},
      {{"--loudness", "loud", "x.wav"}, "--loudness takes a number"},
      {{"--peak", "3", "x.wav"}, "--peak takes a number"},
      {{"--model", "2", "--fit", "x.wav"}, "--model takes"},
      {{}, "no audio file given"},
  };
  for (const Case& c : cases) {
    const Outcome run = Run(c.args);
    EXPECT_EQ(run.status, 2) << c.says;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

// Only convert loads the audio libraries: orvel-cli links none of them (its
// converter, the module, does), so no other command maps them at its start.
// Neither orvel-cli nor orvel-sim links what only the window may: Qt and
// PulseAudio.
TEST(ConvertModule, OnlyTheModuleLinksTheAudioLibraries) {
  const std::vector<std::string> audio = {"libavformat", "libavcodec", "libavutil", "libsoxr", "libebur128"};
  std::vector<std::string> unlinked = audio;
  unlinked.insert(unlinked.end(), {"libavfilter", "libavdevice", "libswresample", "libswscale", "libpostproc",
                                   "libQt", "libpulse"});
  const std::optional<std::string> module = RunTool("ldd " + BuildDir() + "/convert/orvel-convert.so");
  ASSERT_TRUE(module);
  for (const std::string& library : audio) EXPECT_NE(module->find(library), std::string::npos) << *module;
  for (const char* program : {"/cli/orvel-cli", "/sim/orvel-sim"}) {
    const std::optional<std::string> linked = RunTool("ldd " + BuildDir() + program);
    ASSERT_TRUE(linked) << program;
    for (const std::string& library : unlinked)
      EXPECT_EQ(linked->find(library), std::string::npos) << program << " links " << library << ":\n" << *linked;
  }
  // The window loads the module on its first drop: it starts without them.
  const std::optional<std::string> window = RunTool("ldd " + BuildDir() + "/window/orvel");
  ASSERT_TRUE(window);
  for (const std::string& library : audio) EXPECT_EQ(window->find(library), std::string::npos) << *window;
}

// orvel-cli finds its converter where it lies beside the program, and
// nowhere else: not from the current folder. Without one that loads,
// convert fails in two lines that say so and where, writes nothing, and
// every other command works as ever.
TEST_F(ConvertCliTest, TheConverterIsFoundBesideTheProgramOnly) {
  using namespace sound_fixture;
  namespace fs = std::filesystem;
  WriteFileBytes(src / "v.wav", Riff(Fmt(16000) + Data(2 * 4000)));
  const std::string module = BuildDir() + "/convert/orvel-convert.so";
  const std::string unloaded =
      "orvel-cli convert cannot load its converter (orvel-convert.so, with FFmpeg, libsoxr and libebur128); "
      "use orvel-cli import\n";
  const std::string missing = std::string(std::strerror(ENOENT)) + ": ";
  struct Case {
    std::string name;
    std::string beside;  // what lies at convert/orvel-convert.so beside cli/: "module", "junk" or nothing
    bool moduleInCwd;    // the module lies where ../convert/ from the current folder would find it
    bool converts;
    std::string cause;   // the second line's start, before a path in the program's tree, when it fails
  } cases[] = {
      {"beside", "module", false, true, ""},
      {"missing", "", false, false, missing},
      {"in the current folder", "", true, false, missing},
      {"not a shared object", "junk", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tree, cwd;
    fs::create_directories(tree / "cli");
    fs::copy_file(BuildDir() + "/cli/orvel-cli", tree / "cli/orvel-cli");
    if (!c.beside.empty()) fs::create_directories(tree / "convert");
    if (c.beside == "module") fs::copy_file(module, tree / "convert/orvel-convert.so");
    if (c.beside == "junk") WriteFileBytes(tree / "convert/orvel-convert.so", "not a module\n");
    fs::create_directories(cwd / "here");
    if (c.moduleInCwd) {
      fs::create_directories(cwd / "convert");
      fs::copy_file(module, cwd / "convert/orvel-convert.so");
    }
    const std::string program = tree / "cli/orvel-cli";
    const Outcome run = Cli({"convert", "--dir", work.path(), src / "v.wav"}, files, cwd / "here", program);
    if (c.converts) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(fs::exists(Output("v")));
      fs::remove_all(work / "download");
      continue;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(run.err.rfind(unloaded, 0), 0u) << run.err;
    const std::string cause = run.err.substr(unloaded.size());
    EXPECT_EQ(cause.rfind(c.cause + tree.path(), 0), 0u) << cause;
    EXPECT_EQ(std::count(cause.begin(), cause.end(), '\n'), 1) << cause;
    EXPECT_FALSE(fs::exists(work / "download"));
    const Outcome imported = Cli({"import", "--dir", work.path(), src / "v.wav"}, files, cwd / "here", program);
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_TRUE(fs::exists(Output("v")));
    fs::remove_all(work / "download");
  }
}

}  // namespace

namespace {

// The window's list as a drop sees it: rows, and folders by name.
class ListedRows : public DropList {
 public:
  std::vector<std::string> rows;
  std::vector<std::string> folders;
  std::string unloaded = "no module here";
  int loads = 0;
  bool IsFolder(const std::string& path) const override {
    return std::find(folders.begin(), folders.end(), path) != folders.end();
  }
  std::vector<std::string> Rows() const override { return rows; }
  void ClearRows() override { rows.clear(); }
  void AddRow(const std::string& row, int64_t, int) override { rows.push_back(row); }
  std::vector<WeighedSound> Weighed() const override { return {}; }
  const ConverterCalls* LoadConverter(std::string& why) override {
    ++loads;
    why = unloaded;
    return nullptr;
  }
  ConvertSetEnd Convert(const ConverterCalls&, std::vector<SetFile>&, const ConvertSetPlan&, ConvertSetHooks) override {
    ADD_FAILURE() << "no converter was loaded";
    return {};
  }
};

}  // namespace

// What each dropped file is: rows in name order (2 before 10), a folder
// and every list file after the first refused where they stand, .bin taken
// as it is in any case, anything else (a text file too) left to the
// converter to refuse.
TEST(DropPlan, OrdersAndSortsTheDroppedFiles) {
  struct Case {
    const char* name;
    std::vector<std::string> dropped;
    std::vector<std::string> folders;
    std::vector<std::string> paths;
    int list;
    std::vector<int> sounds;
    std::vector<int> audio;
    std::vector<std::pair<int, std::string>> refused;  // order, "<name>：<reason>"
  } cases[] = {
      {"name order", {"/m/s10.mp3", "/m/s2.mp3", "/n/S1.wav"}, {}, {"/n/S1.wav", "/m/s2.mp3", "/m/s10.mp3"}, -1, {}, {0, 1, 2}, {}},
      {"mixed",
       {"/m/c.mp3", "/m/b.BIN", "/m/a.lst", "/m/d", "/m/e.txt"},
       {"/m/d"},
       {"/m/a.lst", "/m/b.BIN", "/m/c.mp3", "/m/d", "/m/e.txt"},
       0,
       {1},
       {2, 4},
       {{3, "d：" + std::string(kDropFolderNotice)}}},
      {"one list a drop",
       {"/m/b.LST", "/m/a.lst", "/m/c.lst"},
       {},
       {"/m/a.lst", "/m/b.LST", "/m/c.lst"},
       0,
       {},
       {},
       {{1, "b.LST：" + std::string(kDropOneListFileNotice)}, {2, "c.lst：" + std::string(kDropOneListFileNotice)}}},
      {"a folder named by its separator", {"/m/songs/", "/m/songs.bin/"}, {"/m/songs/", "/m/songs.bin/"},
       {"/m/songs/", "/m/songs.bin/"}, -1, {}, {},
       {{0, "songs：" + std::string(kDropFolderNotice)}, {1, "songs.bin：" + std::string(kDropFolderNotice)}}},
      {"names that only look like kinds", {"/m/lst", "/m/a.bin.mp3", "/m/a.lst.wav"}, {},
       {"/m/a.bin.mp3", "/m/a.lst.wav", "/m/lst"}, -1, {}, {0, 1, 2}, {}},
  };
  for (const Case& c : cases) {
    const DropPlan plan = PlanDrop(c.dropped, [&](const std::string& path) {
      return std::find(c.folders.begin(), c.folders.end(), path) != c.folders.end();
    });
    EXPECT_EQ(plan.paths, c.paths) << c.name;
    EXPECT_EQ(plan.list, c.list) << c.name;
    EXPECT_EQ(plan.sounds, c.sounds) << c.name;
    EXPECT_EQ(plan.audio, c.audio) << c.name;
    std::vector<std::pair<int, std::string>> refused;
    for (const DropRefusal& r : plan.refused) refused.emplace_back(r.order, r.name + "：" + r.reason + r.cause);
    EXPECT_EQ(refused, c.refused) << c.name;
  }
}

// The audio a drop converts: a file whose sound file a row names already
// is refused (its conversion would overwrite that row's sound), then the
// rows left are given out in order; a file refused before takes none.
TEST_F(ConvertTest, DropAudioKeepsToTheRowsLeftAndSparesTheListed) {
  const std::string none;
  const std::string listed = kDropListedAlreadyNotice;
  const std::string limit = kDropRowLimitNotice;
  struct Case {
    const char* name;
    std::vector<std::string> audio;
    std::vector<std::string> rows;  // relative, as the list holds them
    int rowsLeft;
    std::vector<std::string> refusals;
  } cases[] = {
      {"room for all", {"/m/a.mp3", "/m/b.mp3"}, {}, 2, {none, none}},
      {"the last row", {"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"}, {}, 1, {none, limit, limit}},
      {"no row left", {"/m/a.mp3"}, {}, 0, {limit}},
      {"a listed name takes no row", {"/m/a.mp3", "/m/b.mp3"}, {"download/a.bin"}, 1, {listed, none}},
      {"listed with either separator", {"/m/a.mp3"}, {"download\\a.bin"}, 5, {listed}},
      {"listed wins over the limit", {"/m/a.mp3", "/m/b.mp3"}, {"download/b.bin"}, 0, {limit, listed}},
  };
  for (const Case& c : cases) {
    std::vector<SetFile> files = SetFilesOf(c.audio);
    std::vector<std::string> full;
    for (const std::string& row : c.rows) full.push_back(FullPath(row));
    LimitDropAudio(files, full, c.rowsLeft);
    std::vector<std::string> refusals;
    for (const SetFile& f : files) refusals.push_back(f.refusal);
    EXPECT_EQ(refusals, c.refusals) << c.name;
  }

  // Two files of one name: the second is refused by the set and leaves its
  // row to the file after it.
  std::vector<SetFile> files = SetFilesOf({"/m/a.mp3", "/n/a.wav", "/m/b.mp3"});
  ASSERT_FALSE(files[1].refusal.empty());
  const std::string collision = files[1].refusal;
  LimitDropAudio(files, {}, 2);
  EXPECT_EQ(files[0].refusal, "");
  EXPECT_EQ(files[1].refusal, collision);
  EXPECT_EQ(files[2].refusal, "");
}

// The drop's closing notice, word for word: the list file's notice first,
// then how the set ended, the rate fit chose, the warnings, and the files
// not added in the order they were dropped, each with its reason and cause.
TEST(DropNotice, WordsTheEndOfTheDrop) {
  using How = ConvertSetEnd::How;
  const DropRefusal folder{0, "d", kDropFolderNotice, ""};
  const DropRefusal bad{2, "e.txt", "不是音频文件！", "Invalid data found when processing input"};
  const DropRefusal late{1, "c.mp3", kDropLeftByStopNotice, ""};
  struct Case {
    const char* name;
    DropResults results;
    std::string notice;
  } cases[] = {
      {"nothing to say", {}, ""},
      {"converted", {false, "", 2, 2, {}, "", {}, {}}, kConvertDoneNotice},
      {"sound files taken", {false, "", 1, 0, {}, "", {}, {}}, "成功加入声音文件！"},
      {"a list alone", {true, "导入列表文件成功！", 0, 0, {}, "", {}, {}}, "导入列表文件成功！"},
      {"fit's rate and a warning",
       {false, "", 1, 1, {}, "自动选择采样频率：8000 Hz", {"a.mp3：clamped"}, {}},
       std::string(kConvertDoneNotice) + "\n自动选择采样频率：8000 Hz\na.mp3：clamped"},
      {"fit's rate unsaid when nothing was made", {false, "", 1, 0, {}, "自动选择采样频率：8000 Hz", {}, {}},
       "成功加入声音文件！"},
      {"some not added, in their order",
       {true, "导入列表文件成功！", 1, 1, {}, "", {}, {bad, folder}},
       "导入列表文件成功！\n已加入1个文件，以下2个文件没有加入：\nd：" + std::string(kDropFolderNotice) +
           "\ne.txt：不是音频文件！（Invalid data found when processing input）"},
      {"none added", {false, "", 0, 0, {}, "", {}, {folder}},
       "以下1个文件没有加入：\nd：" + std::string(kDropFolderNotice)},
      {"stopped", {false, "", 2, 1, {How::Stopped, "", 0}, "", {}, {late}},
       std::string(kConvertStoppedNotice) + "\n在此之前完成的2个文件已加入列表。\n以下1个文件没有加入：\nc.mp3：" +
           kDropLeftByStopNotice},
      {"stopped before any", {false, "", 0, 0, {How::Stopped, "", 0}, "", {}, {}}, kConvertStoppedNotice},
      {"the set refused", {false, "", 1, 0, {How::Refused, "装不下！", 0}, "", {}, {folder}},
       "装不下！\n已加入1个声音文件。\n以下1个文件没有加入：\nd：" + std::string(kDropFolderNotice)},
  };
  for (const Case& c : cases) EXPECT_EQ(DropNotice(c.results), c.notice) << c.name;
}

// A whole drop without a converter: the list file replaces the rows, the
// sound files are taken up to the row limit and once each, and the audio
// is refused with the loader's cause; a drop with audio while fit has no
// model adds nothing.
TEST_F(ConvertTest, DropTakesListAndSoundFilesAndTellsTheRest) {
  WriteFileBytes(dir / "a.bin", sound_fixture::SoundFile(0, 64));
  WriteFileBytes(dir / "b.bin", sound_fixture::SoundFile(1, 64));
  WriteFileBytes(dir / "bad.bin", "not a sound");
  WriteFileBytes(dir / "one.lst", "a.bin\r\n");
  const std::string noConverter = kDropNoConverterNotice;
  struct Case {
    const char* name;
    std::vector<std::string> dropped;
    std::vector<std::string> rows;  // before
    bool fitWithoutModel;
    std::vector<std::string> rowsAfter;
    std::string notice;
    int loads;
  } cases[] = {
      {"sound files", {dir / "b.bin", dir / "a.bin"}, {}, false, {"a.bin", "b.bin"}, "成功加入声音文件！", 0},
      {"one already listed", {dir / "a.bin", dir / "b.bin"}, {"a.bin"}, false, {"a.bin", "b.bin"},
       "已加入1个文件，以下1个文件没有加入：\na.bin：" + std::string(kDropSoundListedNotice), 0},
      {"not a sound file", {dir / "bad.bin"}, {}, false, {}, "以下1个文件没有加入：\nbad.bin：" + std::string(kNotASoundNotice), 0},
      {"the list replaces the rows", {dir / "one.lst", dir / "b.bin"}, {"x.bin", "y.bin"}, false, {"a.bin", "b.bin"},
       "导入列表文件成功！\n成功加入声音文件！", 0},
      {"the list's rows count as listed", {dir / "one.lst", dir / "a.bin"}, {}, false, {"a.bin"},
       "导入列表文件成功！\n以下1个文件没有加入：\na.bin：" + std::string(kDropSoundListedNotice), 0},
      {"no converter", {dir / "c.mp3", dir / "b.bin"}, {}, false, {"b.bin"},
       "已加入1个文件，以下1个文件没有加入：\nc.mp3：" + noConverter + "（no module here）", 1},
      {"fit without a model", {dir / "c.mp3", dir / "one.lst"}, {"x.bin"}, true, {"x.bin"}, kNoModelNotice, 0},
      {"fit without a model, no audio", {dir / "b.bin"}, {}, true, {"b.bin"}, "成功加入声音文件！", 0},
  };
  for (const Case& c : cases) {
    ListedRows list;
    list.rows = c.rows;
    ConvertSetPlan plan;
    plan.fit = c.fitWithoutModel;
    plan.model = c.fitWithoutModel ? -1 : 0;
    EXPECT_EQ(AddDrop(c.dropped, plan, list), c.notice) << c.name;
    EXPECT_EQ(list.rows, c.rowsAfter) << c.name;
    EXPECT_EQ(list.loads, c.loads) << c.name;
  }

  // The row limit: the rows left go to the first sound files, and to no
  // audio after them.
  ListedRows full;
  full.rows.assign(kSoundRowLimit - 1, "x.bin");
  EXPECT_EQ(AddDrop({dir / "b.bin", dir / "a.bin", dir / "c.mp3"}, {}, full),
            "已加入1个文件，以下2个文件没有加入：\nb.bin：" + std::string(kDropRowLimitNotice) + "\nc.mp3：" +
                kDropRowLimitNotice);
  EXPECT_EQ(full.rows.size(), static_cast<std::size_t>(kSoundRowLimit));
  EXPECT_EQ(full.rows.back(), "a.bin");
  EXPECT_EQ(full.loads, 0);
}
