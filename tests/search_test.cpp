// The searching encoder, judged by the project's own decoder: bounds, error,
// never worse than the standard encoder (block by block and over the file),
// the standard encoder's bytes at width 1, what it gains, determinism, and
// the sound files it makes. Speech comes from espeak-ng and music-like
// sound from sox, made in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "files/app_dir.h"
#include "files/file_routines.h"
#include "sound/adpcm.h"
#include "sound/adpcm_search.h"
#include "sound/convert_notices.h"
#include "sound/sample_encode.h"
#include "sound/sound_convert.h"
#include "sound/sound_file.h"
#include "sound/wav_file.h"
#include "sound/wav_import.h"
#include "tests/sound_support.h"
#include "tests/support/temp_dir.h"

using namespace sound_fixture;

namespace {

std::vector<int16_t> SamplesOf(const std::string& pcm) {
  std::vector<int16_t> s(pcm.size() / 2);
  std::memcpy(s.data(), pcm.data(), 2 * s.size());
  return s;
}

std::string PcmOf(const std::vector<int16_t>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), 2 * samples.size());
}

std::vector<uint8_t> StandardCodes(const std::vector<int16_t>& x, AdpcmCodecState* end = nullptr) {
  std::vector<uint8_t> codes;
  AdpcmCodecState codec;
  for (int16_t s : x) codes.push_back(AdpcmEncode(codec, s));
  if (end) *end = codec;
  return codes;
}

std::vector<uint8_t> SearchedCodes(AdpcmSearch& search, const std::vector<int16_t>& x, std::size_t chunk) {
  std::vector<uint8_t> codes;
  for (std::size_t at = 0; at < x.size(); at += chunk)
    search.Feed(x.data() + at, std::min(chunk, x.size() - at), codes);
  search.Finish(codes);
  return codes;
}

// Decodes codes from reset with the project's decoder, checking the state's
// bounds after every code; the squared error against x. end: the state the
// codes leave.
uint64_t DecodedError(const std::vector<uint8_t>& codes, const std::vector<int16_t>& x,
                      AdpcmCodecState* end = nullptr) {
  EXPECT_EQ(codes.size(), x.size());
  AdpcmCodecState codec;
  uint64_t error = 0;
  for (std::size_t i = 0; i < codes.size() && i < x.size(); ++i) {
    EXPECT_LT(codes[i], 16) << "sample " << i;
    const int played = AdpcmDecode(codec, codes[i]);
    EXPECT_TRUE(codec.StepIndex >= 0 && codec.StepIndex <= 83) << "sample " << i;
    EXPECT_TRUE(codec.Predictor >= -8192 && codec.Predictor <= 8191) << "sample " << i;
    const int64_t e = x[i] - played;
    error += static_cast<uint64_t>(e * e);
  }
  if (end) *end = codec;
  return error;
}

// Where the blocks that the search decides one at a time begin: a block of
// kSearchBlock whenever kSearchLookahead samples beyond it are held, the
// rest at Finish.
std::vector<std::size_t> BlockStarts(std::size_t samples) {
  std::vector<std::size_t> starts{0};
  while (samples - starts.back() >= kSearchBlock + kSearchLookahead) starts.push_back(starts.back() + kSearchBlock);
  return starts;
}

// One block of codes decoded from the state the codes before it left, beside
// the standard encoder's codes from that same state.
struct BlockVerdict {
  uint64_t searched = 0, standard = 0;
  bool standardCodes = true;  // the block holds exactly the standard encoder's codes
};
std::vector<BlockVerdict> JudgeBlocks(const std::vector<uint8_t>& codes, const std::vector<int16_t>& x) {
  std::vector<BlockVerdict> verdicts;
  const std::vector<std::size_t> starts = BlockStarts(x.size());
  AdpcmCodecState state{};
  for (std::size_t b = 0; b < starts.size(); ++b) {
    const std::size_t end = b + 1 < starts.size() ? starts[b + 1] : x.size();
    BlockVerdict v;
    AdpcmCodecState codec = state;
    for (std::size_t i = starts[b]; i < end; ++i) {
      const uint8_t code = AdpcmEncode(codec, x[i]);
      const int64_t e = x[i] - codec.Predictor * 4;
      v.standard += static_cast<uint64_t>(e * e);
      v.standardCodes = v.standardCodes && code == codes[i];
    }
    codec = state;
    for (std::size_t i = starts[b]; i < end; ++i) {
      const int64_t e = x[i] - AdpcmDecode(codec, codes[i]);
      v.searched += static_cast<uint64_t>(e * e);
    }
    state = codec;
    verdicts.push_back(v);
  }
  return verdicts;
}

// Inputs at the edges: clamps, the largest moves, silence, and audio that
// crosses several blocks with a ragged end.
std::map<std::string, std::vector<int16_t>> EdgeInputs() {
  std::map<std::string, std::vector<int16_t>> inputs;
  std::vector<int16_t>& square = inputs["full-scale square"];
  for (int i = 0; i < 3000; ++i) square.push_back((i / 40) % 2 ? 32767 : -32768);
  std::vector<int16_t>& alternate = inputs["alternating extremes"];
  for (int i = 0; i < 1000; ++i) alternate.push_back(i % 2 ? -32768 : 32767);
  inputs["silence"] = std::vector<int16_t>(5000, 0);
  inputs["the codec's example"] = {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, -2000, -2000, 0, 0};
  std::vector<int16_t>& long_ = inputs["three blocks and a ragged end"];
  unsigned r = 5;
  for (std::size_t i = 0; i < 3 * kSearchBlock + 777; ++i) {
    r = r * 1103515245u + 12345u;
    const double v = 12000 * std::sin(i * 0.031) * std::sin(i * 0.0007) + static_cast<int>(r >> 21 & 0x7FF) - 1024;
    long_.push_back(static_cast<int16_t>(v));
  }
  return inputs;
}

// A triangle wave from its lowest point: period samples a cycle, peaks at
// +-amplitude. Integer arithmetic, so that every platform makes the same
// samples.
std::vector<int16_t> Triangle(std::size_t count, int period, int amplitude) {
  std::vector<int16_t> x;
  for (std::size_t i = 0; i < count; ++i) {
    const int phase = static_cast<int>(i % static_cast<std::size_t>(period));
    const int rise = 4 * amplitude * phase / period;
    x.push_back(static_cast<int16_t>(phase < period / 2 ? rise - amplitude : 3 * amplitude - rise));
  }
  return x;
}

// The data part of a sound file: the codes in pairs, then encoded silence
// up to the page from the state the codes left.
std::string SoundData(const std::vector<uint8_t>& codes, AdpcmCodecState end) {
  std::string data;
  for (std::size_t i = 0; i + 1 < codes.size(); i += 2) data.push_back(static_cast<char>(codes[i] | codes[i + 1] << 4));
  std::vector<uint8_t> padding((kSoundPageSize - data.size() % kSoundPageSize) % kSoundPageSize);
  const std::vector<int16_t> silence(2 * padding.size(), 0);
  AdpcmCodecState codec = end;
  AdpcmEncodeSamples(codec, silence.data(), padding.size(), padding.data());
  return data + std::string(padding.begin(), padding.end());
}

// The sound file that the writer makes of x at 16 kHz, fed from a WAV file,
// and from samples handed over 1000 at a time.
std::string WrittenFromWav(const TempDir& dir, const std::vector<int16_t>& x, int searchWidth) {
  WriteFileBytes(dir / "in.wav", Riff(Fmt() + Chunk("data", PcmOf(x))));
  const int wav = FileOpen(dir / "in.wav", 0);
  WavAudio audio;
  EXPECT_EQ(CheckWavFile(wav, audio), WavRefusal::None);
  int64_t dataBytes = 0;
  EXPECT_EQ(EncodeWavToSound(wav, audio, dir / "from-wav.bin", {}, dataBytes, searchWidth), ConvertResult::Done);
  FileClose(wav);
  return ReadFileBytes(dir / "from-wav.bin");
}
std::string WrittenFromSamples(const TempDir& dir, const std::vector<int16_t>& x, int searchWidth) {
  std::size_t at = 0;
  SampleFeed feed;
  feed.next = [&](std::vector<int16_t>& block) {
    const std::size_t n = std::min<std::size_t>(1000, x.size() - at);
    block.assign(x.begin() + static_cast<std::ptrdiff_t>(at), x.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    return true;
  };
  feed.again = [&] {
    at = 0;
    return true;
  };
  int64_t dataBytes = 0, samples = 0;
  EXPECT_EQ(EncodeSamplesToSound(feed, static_cast<uint8_t>(RateCodeOfWavRate(16000)), dir / "from-samples.bin", dataBytes,
                                 samples, searchWidth),
            SampleEncodeEnd::Done);
  return ReadFileBytes(dir / "from-samples.bin");
}

// A loud step just past a block's end: the search sees it ahead and raises
// the step before it, which costs the silence at the end of the block more
// than the standard codes lose there. That block must then hold the
// standard encoder's codes from the state it starts in, and what is
// reported must be what the codes decode to.
TEST(AdpcmSearch, BlockThatTheSearchLosesHoldsTheStandardCodesFromItsState) {
  const auto loudStepAt = [](std::vector<int16_t> x, std::size_t at) {
    x.resize(at, 0);
    x.resize(at + 300, 30000);
    return x;
  };
  const struct {
    const char* name;
    std::vector<int16_t> x;
    std::vector<std::size_t> standardBlocks;  // the blocks that lose to the standard codes
  } cases[] = {
      {"silence, then a loud step where the second block starts", loudStepAt({}, kSearchBlock), {0}},
      // The second block starts inside the tone, from a state of the search's
      // own choosing, not from reset.
      {"a soft tone into the second block, silence, then a loud step where the third starts",
       loudStepAt(Triangle(kSearchBlock + 100, 126, 1000), 2 * kSearchBlock), {1}},
  };
  for (const auto& c : cases) {
    for (int width : {2, kSearchWidthDefault, kSearchWidthMax}) {
      SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(width));
      AdpcmSearch search(width);
      const std::vector<uint8_t> codes = SearchedCodes(search, c.x, 1000);
      AdpcmCodecState codec;
      EXPECT_EQ(DecodedError(codes, c.x, &codec), search.SquaredError());
      EXPECT_EQ(search.State().StepIndex, codec.StepIndex);
      EXPECT_EQ(search.State().Predictor, codec.Predictor);
      const std::vector<BlockVerdict> blocks = JudgeBlocks(codes, c.x);
      for (std::size_t b = 0; b < blocks.size(); ++b) {
        SCOPED_TRACE("block " + std::to_string(b));
        EXPECT_LE(blocks[b].searched, blocks[b].standard);
        if (std::find(c.standardBlocks.begin(), c.standardBlocks.end(), b) != c.standardBlocks.end()) {
          EXPECT_TRUE(blocks[b].standardCodes);
        }
      }
    }
  }
}

// Held at the top of the range, the predictor stays clamped whatever code
// raises the step, so paths at one predictor with different steps cost the
// same until the fall, where only the larger step pays. The search must do
// at least as well as the standard codes with their last few codes at the
// top replaced by code 7, the largest step up.
TEST(AdpcmSearch, PathsAtOnePredictorWithDifferentStepsAreKeptApart) {
  constexpr std::size_t kHeld = 24;
  const struct {
    const char* name;
    int16_t after;
  } cases[] = {{"held at the top, then the bottom", -32768}, {"held at the top, then silence", 0}};
  for (const auto& c : cases) {
    std::vector<int16_t> x(kHeld, 32767);
    x.resize(kHeld + 8, c.after);
    // The standard encoder's codes, but code 7 for the last k samples held.
    uint64_t raised = UINT64_MAX;
    for (std::size_t k = 0; k <= 12; ++k) {
      std::vector<uint8_t> codes;
      AdpcmCodecState codec;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (i + k >= kHeld && i < kHeld) {
          codes.push_back(7);
          AdpcmDecode(codec, 7);
        } else {
          codes.push_back(AdpcmEncode(codec, x[i]));
        }
      }
      raised = std::min(raised, DecodedError(codes, x));
    }
    ASSERT_LT(raised, DecodedError(StandardCodes(x), x)) << c.name;
    for (int width : {kSearchWidthDefault, kSearchWidthMax}) {
      SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(width));
      AdpcmSearch search(width);
      const std::vector<uint8_t> codes = SearchedCodes(search, x, x.size());
      EXPECT_EQ(DecodedError(codes, x), search.SquaredError());
      EXPECT_LE(search.SquaredError(), raised);
    }
  }
}

// A triangle wave, then the loudest alternation to the end: over the file a
// search of width 2 loses to the standard stream.
namespace {
std::vector<int16_t> SearchLosingInput() {
  std::vector<int16_t> x = Triangle(3900, 20, 4000);
  for (std::size_t i = x.size(); i < 4500; ++i) x.push_back(static_cast<int16_t>(i % 2 ? 24000 : -24000));
  return x;
}
}  // namespace

// A triangle wave, then the loudest alternation across the first block's
// end, to the end of the audio. A narrow search wins within the first block
// but leaves the decoder out of step with the alternation, where neither it
// nor the standard codes follow it well; the standard stream, in step, loses
// far less over the rest. The default width finds its way into step.
TEST(AdpcmSearch, WritersFallBackToTheStandardStreamWhereTheSearchLosesOverTheFile) {
  const std::vector<int16_t> x = SearchLosingInput();
  TempDir dir;
  const std::string standard = WrittenFromWav(dir, x, 0);
  ASSERT_EQ(WrittenFromSamples(dir, x, 0), standard);
  const struct {
    int width;
    bool loses;
  } cases[] = {{2, true}, {kSearchWidthDefault, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width));
    AdpcmSearch search(c.width);
    const std::vector<uint8_t> codes = SearchedCodes(search, x, x.size());
    ASSERT_EQ(search.SquaredError() > search.StandardSquaredError(), c.loses)
        << "the fixture no longer shows what it is for: " << search.SquaredError() << " against the standard "
        << search.StandardSquaredError();
    // Losing, the standard encoder's file byte for byte, its padding from
    // where the standard stream ended; else the searched codes, padded from
    // where they ended.
    const std::string expected = c.loses ? standard : standard.substr(0, kSoundHeaderSize) + SoundData(codes, search.State());
    EXPECT_EQ(WrittenFromWav(dir, x, c.width), expected);
    EXPECT_EQ(WrittenFromSamples(dir, x, c.width), expected);
  }
}

// A stop while the WAV file is read once more for the standard stream ends
// the import as a stop in the first reading does: nothing replaces the
// earlier sound file and no temporary is left. The stop comes on the first
// question after as many as the standard encoder alone asks, which is past
// the first reading.
TEST(AdpcmSearch, AStopWhileTheFileIsReadAgainLeavesTheEarlierSoundFile) {
  TempDir dir;
  WriteFileBytes(dir / "in.wav", Riff(Fmt() + Chunk("data", PcmOf(SearchLosingInput()))));
  const auto encode = [&](int searchWidth, const std::function<bool()>& stopped) {
    const int wav = FileOpen(dir / "in.wav", 0);
    WavAudio audio;
    EXPECT_EQ(CheckWavFile(wav, audio), WavRefusal::None);
    ConvertProgress progress;
    progress.stopped = stopped;
    int64_t dataBytes = 0;
    const ConvertResult result = EncodeWavToSound(wav, audio, dir / "out.bin", progress, dataBytes, searchWidth);
    FileClose(wav);
    return result;
  };
  int standardAsks = 0;
  ASSERT_EQ(encode(0,
                   [&] {
                     ++standardAsks;
                     return false;
                   }),
            ConvertResult::Done);
  WriteFileBytes(dir / "out.bin", "an earlier sound");
  const std::vector<std::string> before = NamesIn(dir.path());
  int asks = 0;
  EXPECT_EQ(encode(2, [&] { return ++asks > standardAsks; }), ConvertResult::Stopped);
  EXPECT_GT(asks, standardAsks) << "the second reading never asked";
  EXPECT_EQ(ReadFileBytes(dir / "out.bin"), "an earlier sound");
  EXPECT_EQ(NamesIn(dir.path()), before);
}

// A feed that cannot give its samples again as it gave them first fails the
// writing as the feed's, not as a write: the target stays as it was and no
// temporary is left. WAV import says so with the open notice and a cause
// naming the file: the file was cut short between its two readings.
TEST(AdpcmSearch, AFeedThatCannotGiveItsSamplesAgainFailsAsTheFeed) {
  const std::vector<int16_t> x = SearchLosingInput();
  TempDir dir;
  std::vector<int16_t> longer = x;
  longer.resize(x.size() + 100, 0);
  const struct {
    const char* name;
    bool hasAgain, restarts;
    std::vector<int16_t> second;  // what the feed gives once it has started over
  } cases[] = {
      {"no way to start over", false, false, {}},
      {"refuses to start over", true, false, {}},
      {"fewer samples the second time", true, true, std::vector<int16_t>(x.begin(), x.end() - 100)},
      {"more samples the second time", true, true, longer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir / "out.bin", "an earlier sound");
    const std::vector<std::string> before = NamesIn(dir.path());
    const std::vector<int16_t>* given = &x;
    std::size_t at = 0;
    SampleFeed feed;
    feed.next = [&](std::vector<int16_t>& block) {
      const std::size_t n = std::min<std::size_t>(1000, given->size() - at);
      block.assign(given->begin() + static_cast<std::ptrdiff_t>(at), given->begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
      return true;
    };
    feed.again = nullptr;
    if (c.hasAgain)
      feed.again = [&] {
        given = &c.second;
        at = 0;
        return c.restarts;
      };
    int64_t dataBytes = 0, samples = 0;
    EXPECT_EQ(EncodeSamplesToSound(feed, 3, dir / "out.bin", dataBytes, samples, 2), SampleEncodeEnd::FeedFailed);
    EXPECT_EQ(ReadFileBytes(dir / "out.bin"), "an earlier sound");
    EXPECT_EQ(NamesIn(dir.path()), before);
  }

  // Two progress steps of the losing audio; the file loses its tail at the
  // last step of the first reading.
  std::vector<int16_t> wide = x;
  for (std::size_t i = wide.size(); i < 2 * kImportStepBytes / 2; ++i)
    wide.push_back(static_cast<int16_t>(i % 2 ? 24000 : -24000));
  WriteFileBytes(dir / "long.wav", Riff(Fmt() + Chunk("data", PcmOf(wide))));
  std::filesystem::create_directory(dir / "download");
  WriteFileBytes(dir / "download/long.bin", "an earlier sound");
  AppDir = MakeAppDir(dir.path());
  int steps = 0;
  ConvertProgress progress;
  progress.step = [&] {
    if (++steps == 2) std::filesystem::resize_file(dir / "long.wav", 44 + kImportStepBytes);
  };
  const WavImportResult imported = ImportWav(dir / "long.wav", 2, progress);
  EXPECT_EQ(imported.end, WavImportResult::End::ReadFailed);
  EXPECT_EQ(imported.notice, kImportOpenFailedNotice);
  EXPECT_EQ(imported.cause, "changed while it was read: " + dir / "long.wav");
  EXPECT_EQ(ReadFileBytes(dir / "download/long.bin"), "an earlier sound");
  EXPECT_EQ(NamesIn(dir / "download"), std::vector<std::string>{"long.bin"});
}

// Short clips of the material the module is for, made once for the suite:
// raw 16-bit samples at 16 kHz.
class SearchClips : public ::testing::Test {
 protected:
  static std::map<std::string, std::vector<int16_t>>& Clips() {
    static std::map<std::string, std::vector<int16_t>> clips = [] {
      std::map<std::string, std::vector<int16_t>> made;
      TempDir dir;
      const std::string d = dir.path(), raw = " -D -r 16000 -b 16 -e signed -t raw ";
      const struct {
        const char* name;
        std::string command;
      } makers[] = {
          {"Chinese speech", "espeak-ng -v cmn -w " + d + "/zh.wav '请在听到提示音后留言。' && sox " + d + "/zh.wav" + raw +
                                 d + "/out gain -n -1"},
          {"English speech", "espeak-ng -v en -w " + d + "/en.wav 'Please leave a message.' && sox " + d + "/en.wav" + raw +
                                 d + "/out gain -n -1"},
          {"plucked chord", "sox -n -c 1" + raw + d + "/out synth 1 pluck C3 pluck E3 pluck G3 vol 0.5"},
      };
      for (const auto& m : makers)
        if (RunTool(m.command)) made[m.name] = SamplesOf(ReadFileBytes(d + "/out"));
      return made;
    }();
    return clips;
  }
  void SetUp() override {
    REQUIRE_TOOL("espeak-ng");
    REQUIRE_TOOL("sox");
    ASSERT_EQ(Clips().size(), 3u) << "a clip could not be made";
  }
};

TEST(AdpcmSearch, WidthOneGivesTheStandardEncodersCodes) {
  for (const auto& [name, x] : EdgeInputs()) {
    SCOPED_TRACE(name);
    AdpcmCodecState standardEnd;
    const std::vector<uint8_t> standard = StandardCodes(x, &standardEnd);
    AdpcmSearch search(1);
    EXPECT_EQ(SearchedCodes(search, x, 333), standard);
    EXPECT_EQ(search.State().StepIndex, standardEnd.StepIndex);
    EXPECT_EQ(search.State().Predictor, standardEnd.Predictor);
    EXPECT_EQ(search.SquaredError(), search.StandardSquaredError());
    EXPECT_EQ(search.SquaredError(), DecodedError(standard, x));
  }
}

TEST(AdpcmSearch, EdgeInputsDecodeWithinBoundsAndNoWorse) {
  for (const auto& [name, x] : EdgeInputs()) {
    for (int width : {2, 16, kSearchWidthMax}) {
      SCOPED_TRACE(name + ", width " + std::to_string(width));
      AdpcmSearch search(width);
      const std::vector<uint8_t> codes = SearchedCodes(search, x, 1000);
      AdpcmCodecState codec;
      EXPECT_EQ(DecodedError(codes, x, &codec), search.SquaredError());
      EXPECT_EQ(search.State().StepIndex, codec.StepIndex);
      EXPECT_EQ(search.State().Predictor, codec.Predictor);
      EXPECT_EQ(search.StandardSquaredError(), DecodedError(StandardCodes(x), x));
      EXPECT_LE(search.SquaredError(), search.StandardSquaredError());
    }
  }
}

TEST_F(SearchClips, SpeechAndMusicDecodeCloserThanTheStandardStream) {
  for (const auto& [name, x] : Clips()) {
    const uint64_t standard = DecodedError(StandardCodes(x), x);
    for (int width : {2, kSearchWidthDefault}) {
      SCOPED_TRACE(name + ", width " + std::to_string(width));
      AdpcmSearch search(width);
      const uint64_t error = DecodedError(SearchedCodes(search, x, 512), x);
      EXPECT_EQ(error, search.SquaredError());
      EXPECT_EQ(standard, search.StandardSquaredError());
      // Speech and music leave the greedy codes plenty to improve on.
      EXPECT_LT(error, standard);
    }
  }
}

// The gain in dB at the default width over the standard encoder on the
// speech clips, with a floor under each: the gain measured on that clip
// (Chinese 4.27 dB, English 3.15 dB; above the bench's 2.94 dB mean over
// longer clips, short ones being richer in onsets) less 0.2 dB. Retuning
// the estimate, the merge or the width moves these by hundredths of a dB;
// a merge nine times coarser loses 0.25 to 0.3 dB, a search that keeps 8
// paths instead of 24 0.15 to 0.25 dB.
TEST_F(SearchClips, SpeechGainsWhatWasMeasuredAtTheDefaultWidth) {
  const struct {
    const char* clip;
    double floorDb;
  } cases[] = {{"Chinese speech", 4.07}, {"English speech", 2.95}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    const std::vector<int16_t>& x = Clips().at(c.clip);
    AdpcmSearch search(kSearchWidthDefault);
    const uint64_t error = DecodedError(SearchedCodes(search, x, 4000), x);
    EXPECT_EQ(error, search.SquaredError());
    EXPECT_GE(10 * std::log10(static_cast<double>(search.StandardSquaredError()) / static_cast<double>(error)), c.floorDb);
  }
}

TEST_F(SearchClips, SameSamplesGiveTheSameCodesHoweverTheyAreFed) {
  std::vector<int16_t> x;
  for (const auto& [name, clip] : Clips()) x.insert(x.end(), clip.begin(), clip.end());
  AdpcmSearch whole(kSearchWidthDefault);
  const std::vector<uint8_t> codes = SearchedCodes(whole, x, x.size());
  for (std::size_t chunk : {std::size_t{1}, std::size_t{333}, kSearchBlock + 1}) {
    SCOPED_TRACE("fed " + std::to_string(chunk) + " at a time");
    AdpcmSearch again(kSearchWidthDefault);
    EXPECT_EQ(SearchedCodes(again, x, chunk), codes);
    EXPECT_EQ(again.SquaredError(), whole.SquaredError());
  }
}

// The audio cut off loud, so that the padding starts far from silence.
TEST_F(SearchClips, SoundFileHoldsTheSearchedCodesThenPaddingFromWhereTheSearchEnded) {
  TempDir dir;
  std::vector<int16_t> x = Clips().at("English speech");
  x.resize(x.size() / 2 / 512 * 512 + 2);  // mid-word, 1 byte past a page of codes
  WriteFileBytes(dir / "in.wav", Riff(Fmt() + Chunk("data", PcmOf(x))));
  const auto make = [&](const std::string& name, int searchWidth) {
    const int wav = FileOpen(dir / "in.wav", 0);
    WavAudio audio;
    EXPECT_EQ(CheckWavFile(wav, audio), WavRefusal::None);
    int64_t dataBytes = 0;
    EXPECT_EQ(EncodeWavToSound(wav, audio, dir / name, {}, dataBytes, searchWidth), ConvertResult::Done);
    FileClose(wav);
    return ReadFileBytes(dir / name);
  };
  const std::string standard = make("standard.bin", 0);
  EXPECT_EQ(make("width1.bin", 1), standard);
  const std::string best = make("best.bin", kSearchWidthDefault);
  ASSERT_EQ(best.size(), standard.size());
  EXPECT_EQ(best.substr(0, 16), standard.substr(0, 16));

  AdpcmSearch search(kSearchWidthDefault);
  const std::vector<uint8_t> codes = SearchedCodes(search, x, 512);
  std::vector<uint8_t> packed;
  for (std::size_t i = 0; i < codes.size(); i += 2) packed.push_back(static_cast<uint8_t>(codes[i] | codes[i + 1] << 4));
  const std::size_t padBytes = best.size() - 16 - packed.size();
  ASSERT_EQ(padBytes, 255u);
  AdpcmCodecState codec = search.State();
  std::vector<uint8_t> padding(padBytes);
  const std::vector<int16_t> silence(2 * padBytes, 0);
  AdpcmEncodeSamples(codec, silence.data(), padBytes, padding.data());
  packed.insert(packed.end(), padding.begin(), padding.end());
  EXPECT_EQ(best.substr(16), std::string(packed.begin(), packed.end()));

  // Played back, the padding settles to near silence (below -60 dBFS).
  std::vector<int16_t> played(2 * (best.size() - 16));
  codec = {};
  AdpcmDecodeSamples(codec, reinterpret_cast<const uint8_t*>(best.data() + 16), best.size() - 16, played.data());
  for (std::size_t i = played.size() - 256; i < played.size(); ++i) EXPECT_LE(std::abs(played[i]), 32) << i;
}

}  // namespace
