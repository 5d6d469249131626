// The searching encoder, judged by the project's own decoder: bounds, error,
// never worse than the standard encoder, the standard encoder's bytes at
// width 1, determinism, and the sound files it makes. Speech comes from
// espeak-ng and music-like sound from sox, made in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/file_routines.h"
#include "sound/adpcm.h"
#include "sound/adpcm_search.h"
#include "sound/sound_convert.h"
#include "sound/wav_file.h"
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

std::vector<uint8_t> StandardCodes(const std::vector<int16_t>& x) {
  std::vector<uint8_t> codes;
  AdpcmReset();
  for (int16_t s : x) codes.push_back(AdpcmEncode(s));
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
// bounds after every code; the squared error against x.
uint64_t DecodedError(const std::vector<uint8_t>& codes, const std::vector<int16_t>& x) {
  EXPECT_EQ(codes.size(), x.size());
  AdpcmReset();
  uint64_t error = 0;
  for (std::size_t i = 0; i < codes.size() && i < x.size(); ++i) {
    EXPECT_LT(codes[i], 16) << "sample " << i;
    const int played = AdpcmDecode(codes[i]);
    EXPECT_TRUE(AdpcmState.StepIndex >= 0 && AdpcmState.StepIndex <= 83) << "sample " << i;
    EXPECT_TRUE(AdpcmState.Predictor >= -8192 && AdpcmState.Predictor <= 8191) << "sample " << i;
    const int64_t e = x[i] - played;
    error += static_cast<uint64_t>(e * e);
  }
  return error;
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
    const std::vector<uint8_t> standard = StandardCodes(x);
    const AdpcmCodecState standardEnd = AdpcmState;
    AdpcmState = AdpcmCodecState{55, -77};  // the search must neither read nor move it
    AdpcmSearch search(1);
    EXPECT_EQ(SearchedCodes(search, x, 333), standard);
    EXPECT_EQ(AdpcmState.StepIndex, 55);
    EXPECT_EQ(AdpcmState.Predictor, -77);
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
      EXPECT_EQ(DecodedError(codes, x), search.SquaredError());
      EXPECT_EQ(search.State().StepIndex, AdpcmState.StepIndex);
      EXPECT_EQ(search.State().Predictor, AdpcmState.Predictor);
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
  AdpcmState = search.State();
  std::vector<uint8_t> padding(padBytes);
  const std::vector<int16_t> silence(2 * padBytes, 0);
  AdpcmEncodeSamples(silence.data(), padBytes, padding.data());
  packed.insert(packed.end(), padding.begin(), padding.end());
  EXPECT_EQ(best.substr(16), std::string(packed.begin(), packed.end()));

  // Played back, the padding settles to near silence (below -60 dBFS).
  std::vector<int16_t> played(2 * (best.size() - 16));
  AdpcmReset();
  AdpcmDecodeSamples(reinterpret_cast<const uint8_t*>(best.data() + 16), best.size() - 16, played.data());
  for (std::size_t i = played.size() - 256; i < played.size(); ++i) EXPECT_LE(std::abs(played[i]), 32) << i;
}

}  // namespace
