#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sound/adpcm.h"

namespace {

// The codec as plainly as it can be written: one branch per decision, no
// tables beyond the two of the format. The product's codec must agree with it
// in every state.
struct PlainCodec {
  int index = 0;
  int predictor = 0;

  void Update(int code, int diff) {
    predictor += (code & 8) ? -diff : diff;
    if (predictor > 8191) predictor = 8191;
    if (predictor < -8192) predictor = -8192;
    index += AdpcmIndexTable[code];
    if (index < 0) index = 0;
    if (index > 83) index = 83;
  }
  int Encode(int sample) {
    const int x = sample / 4;
    int step = AdpcmStepTable[index];
    int d = x - predictor;
    int code = 0;
    if (d < 0) {
      code = 8;
      d = -d;
    }
    int diff = step >> 3;
    if (d >= step) {
      code |= 4;
      d -= step;
      diff += step;
    }
    step >>= 1;
    if (d >= step) {
      code |= 2;
      d -= step;
      diff += step;
    }
    step >>= 1;
    if (d >= step) {
      code |= 1;
      diff += step;
    }
    Update(code, diff);
    return code;
  }
  int Decode(int code) {
    const int step = AdpcmStepTable[index];
    int diff = step >> 3;
    if (code & 4) diff += step;
    if (code & 2) diff += step >> 1;
    if (code & 1) diff += step >> 2;
    Update(code, diff);
    return predictor * 4;
  }
};

void SetState(int index, int predictor) {
  AdpcmState.StepIndex = static_cast<int8_t>(index);
  AdpcmState.Predictor = static_cast<int16_t>(predictor);
}

std::vector<uint8_t> Pcm16(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> pcm(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    pcm[2 * i] = static_cast<uint8_t>(samples[i] & 0xFF);
    pcm[2 * i + 1] = static_cast<uint8_t>((static_cast<uint16_t>(samples[i]) >> 8) & 0xFF);
  }
  return pcm;
}

// A rising tone, 100 Hz to 3 kHz over the clip, at half of full scale.
std::vector<int16_t> Sweep(int rate, int count) {
  std::vector<int16_t> s(count);
  double phase = 0;
  for (int i = 0; i < count; ++i) {
    const double f = 100 + 2900.0 * i / count;
    phase += 2 * M_PI * f / rate;
    s[i] = static_cast<int16_t>(std::lround(16000 * std::sin(phase)));
  }
  return s;
}

// Noise shaped like speech: low-passed, in syllables of about 200 ms with
// pauses between them, and loud peaks.
std::vector<int16_t> SpeechLikeNoise(int rate, int count) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 1);
  std::vector<int16_t> s(count);
  double lp1 = 0, lp2 = 0;
  for (int i = 0; i < count; ++i) {
    lp1 += 0.25 * (noise(rng) - lp1);
    lp2 += 0.25 * (lp1 - lp2);
    const double t = static_cast<double>(i) / rate;
    const double syllable = std::max(0.0, std::sin(2 * M_PI * 2.5 * t));
    const double v = 60000 * lp2 * syllable;
    s[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
  return s;
}

double SnrDb(const std::vector<int16_t>& in, const std::vector<int16_t>& out) {
  double signal = 0, error = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    signal += double(in[i]) * in[i];
    error += double(in[i] - out[i]) * (in[i] - out[i]);
  }
  return 10 * std::log10(signal / error);
}

}  // namespace

TEST(AdpcmTables, StepTableHasItsShape) {
  ASSERT_EQ(std::size(AdpcmStepTable), 84u);
  for (int i = 0; i <= 32; ++i) EXPECT_EQ(AdpcmStepTable[i], 2 * i + 3) << i;
  for (int i = 33; i < 84; ++i) EXPECT_EQ(AdpcmStepTable[i], std::lround(8191 / std::pow(1.1, 83 - i))) << i;
  const int8_t index[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
  for (int code = 0; code < 16; ++code) EXPECT_EQ(AdpcmIndexTable[code], index[code & 7]) << code;
}

TEST(Adpcm, EncodesTheKnownVectors) {
  const struct {
    const char* name;
    std::vector<int16_t> samples;
    std::vector<uint8_t> codes;
    int stepIndex, predictor;  // after the last sample
  } cases[] = {
      {"silence keeps the reset state", std::vector<int16_t>(8, 0), std::vector<uint8_t>(8, 1), 0, 0},
      {"-1 scales to 0", {-1}, {1}, 0, 0},
      {"-2 scales to 0", {-2}, {1}, 0, 0},
      {"-3 scales to 0", {-3}, {1}, 0, 0},
      {"-4 scales to -1", {-4}, {11}, 0, -1},
      {"4 scales to 1", {4}, {3}, 0, 1},
      {"the example run",
       {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, -2000, -2000, 0, 0},
       {7, 7, 7, 7, 3, 8, 0, 8, 15, 15, 0, 0},
       42,
       9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AdpcmReset();
    std::vector<uint8_t> codes;
    for (int16_t s : c.samples) codes.push_back(AdpcmEncode(s));
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(AdpcmState.StepIndex, c.stepIndex);
    EXPECT_EQ(AdpcmState.Predictor, c.predictor);
  }
}

TEST(Adpcm, ExampleRunPacksAndDecodes) {
  const std::vector<int16_t> in = {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, -2000, -2000, 0, 0};
  const std::vector<uint8_t> packed = {0x77, 0x77, 0x83, 0x80, 0xFF, 0x00};
  const std::vector<int16_t> out = {16, 152, 408, 784, 1012, 980, 1008, 980, 544, -148, -52, 36};

  std::vector<uint8_t> codes(6);
  AdpcmReset();
  AdpcmEncodeSamples(in.data(), 6, codes.data());
  EXPECT_EQ(codes, packed);
  AdpcmReset();
  AdpcmEncodePcm16(Pcm16(in).data(), 6, codes.data());
  EXPECT_EQ(codes, packed);

  std::vector<int16_t> samples(12);
  AdpcmReset();
  AdpcmDecodeSamples(packed.data(), 6, samples.data());
  EXPECT_EQ(samples, out);
  std::vector<uint8_t> pcm(24);
  AdpcmReset();
  AdpcmDecodePcm16(packed.data(), 6, pcm.data());
  EXPECT_EQ(pcm, Pcm16(out));
  AdpcmReset();
  for (int i = 0; i < 12; ++i) EXPECT_EQ(AdpcmDecode(i % 2 ? packed[i / 2] >> 4 : packed[i / 2] & 15), out[i]) << i;
}

TEST(Adpcm, FullScaleInputWalksTheStepIndexDownAndSettles) {
  AdpcmReset();
  std::vector<int> codes, predictors, indexes;
  for (int i = 0; i < 120; ++i) {
    codes.push_back(AdpcmEncode(32767));
    predictors.push_back(AdpcmState.Predictor);
    indexes.push_back(AdpcmState.StepIndex);
  }
  std::vector<int> expected(9, 7);
  expected.push_back(4);
  expected.insert(expected.end(), 74, 0);
  expected.resize(120, 1);
  EXPECT_EQ(codes, expected);
  EXPECT_LT(predictors[9], 8191);
  for (int i = 10; i < 120; ++i) EXPECT_EQ(predictors[i], 8191) << i;  // from the eleventh sample on
  EXPECT_EQ(indexes[9], 74);
  EXPECT_EQ(indexes[83], 0);

  AdpcmReset();
  for (int i = 0; i < 120; ++i) {
    const int16_t s = AdpcmDecode(static_cast<uint8_t>(codes[i]));
    if (i >= 10) {
      EXPECT_EQ(s, 32764) << i;
    }
  }
}

TEST(Adpcm, RepeatedCodesSaturateTheDecoder) {
  AdpcmReset();
  int16_t s = 0;
  for (int i = 0; i < 200; ++i) s = AdpcmDecode(7);
  EXPECT_EQ(s, 32764);
  EXPECT_EQ(AdpcmState.StepIndex, 83);
  AdpcmReset();
  for (int i = 0; i < 200; ++i) s = AdpcmDecode(15);
  EXPECT_EQ(s, -32768);
  EXPECT_EQ(AdpcmState.StepIndex, 83);
  EXPECT_EQ(AdpcmState.Predictor, -8192);
}

// Every step index, predictors at and near both clamps, every 16-bit sample.
TEST(Adpcm, EncoderAgreesWithThePlainFormInEveryState) {
  const int predictors[] = {-8192, -8191, -1, 0, 1, 2731, 8190, 8191};
  for (int index = 0; index < 84; ++index)
    for (int predictor : predictors)
      for (int sample = -32768; sample <= 32767; ++sample) {
        PlainCodec plain{index, predictor};
        const int want = plain.Encode(sample);
        SetState(index, predictor);
        const int got = AdpcmEncode(static_cast<int16_t>(sample));
        if (got != want || AdpcmState.StepIndex != plain.index || AdpcmState.Predictor != plain.predictor) {
          FAIL() << "index " << index << " predictor " << predictor << " sample " << sample << ": code " << got
                 << " want " << want << ", state " << int(AdpcmState.StepIndex) << "/" << AdpcmState.Predictor
                 << " want " << plain.index << "/" << plain.predictor;
        }
      }
}

TEST(Adpcm, DecoderAgreesWithThePlainFormInEveryState) {
  for (int index = 0; index < 84; ++index)
    for (int predictor = -8192; predictor <= 8191; predictor += 13)
      for (int code = 0; code < 16; ++code) {
        PlainCodec plain{index, predictor};
        const int want = plain.Decode(code);
        SetState(index, predictor);
        const int got = AdpcmDecode(static_cast<uint8_t>(code));
        ASSERT_EQ(got, want) << index << " " << predictor << " " << code;
        ASSERT_EQ(AdpcmState.StepIndex, plain.index);
        ASSERT_EQ(AdpcmState.Predictor, plain.predictor);
      }
}

// The block functions are the per-sample calls in a row: same codes, same
// samples, and the state carries over from one block to the next.
TEST(Adpcm, BlocksMatchSampleBySampleCalls) {
  std::vector<int16_t> in = SpeechLikeNoise(16000, 40000);
  std::mt19937 rng(3);
  for (int i = 0; i < 2000; ++i) in[rng() % in.size()] = static_cast<int16_t>(rng());  // clicks at full scale
  const std::size_t bytes = in.size() / 2;

  AdpcmReset();
  std::vector<uint8_t> one(bytes);
  for (std::size_t i = 0; i < bytes; ++i)
    one[i] = static_cast<uint8_t>(AdpcmEncode(in[2 * i]) | (AdpcmEncode(in[2 * i + 1]) << 4));
  const AdpcmCodecState afterOne = AdpcmState;

  const std::vector<uint8_t> pcm = Pcm16(in);
  const std::size_t split = 1237;  // blocks of any length continue the stream
  std::vector<uint8_t> block(bytes), fromPcm(bytes);
  AdpcmReset();
  AdpcmEncodeSamples(in.data(), split, block.data());
  AdpcmEncodeSamples(in.data() + 2 * split, bytes - split, block.data() + split);
  EXPECT_EQ(block, one);
  AdpcmReset();
  AdpcmEncodePcm16(pcm.data(), split, fromPcm.data());
  AdpcmEncodePcm16(pcm.data() + 4 * split, bytes - split, fromPcm.data() + split);
  EXPECT_EQ(fromPcm, one);
  EXPECT_EQ(AdpcmState.StepIndex, afterOne.StepIndex);
  EXPECT_EQ(AdpcmState.Predictor, afterOne.Predictor);

  AdpcmReset();
  std::vector<int16_t> decoded(in.size());
  for (std::size_t i = 0; i < bytes; ++i) {
    decoded[2 * i] = AdpcmDecode(one[i] & 15);
    decoded[2 * i + 1] = AdpcmDecode(one[i] >> 4);
  }
  std::vector<int16_t> blockDecoded(in.size());
  AdpcmReset();
  AdpcmDecodeSamples(one.data(), split, blockDecoded.data());
  AdpcmDecodeSamples(one.data() + split, bytes - split, blockDecoded.data() + 2 * split);
  EXPECT_EQ(blockDecoded, decoded);
  std::vector<uint8_t> decodedPcm(in.size() * 2);
  AdpcmReset();
  AdpcmDecodePcm16(one.data(), split, decodedPcm.data());
  AdpcmDecodePcm16(one.data() + split, bytes - split, decodedPcm.data() + 4 * split);
  EXPECT_EQ(decodedPcm, Pcm16(decoded));
  // The decoder ends where the encoder ended: it follows its state exactly.
  EXPECT_EQ(AdpcmState.StepIndex, afterOne.StepIndex);
  EXPECT_EQ(AdpcmState.Predictor, afterOne.Predictor);
}

// Round trips on real-looking audio. The bound is what a 4-bit ADPCM of this
// kind keeps on such material with room to spare: a wrong step value or a
// lost sign costs far more than that.
TEST(Adpcm, RoundTripKeepsRealLookingAudio) {
  const struct {
    const char* name;
    std::vector<int16_t> samples;
    double minSnrDb;
  } cases[] = {
      {"sweep at 16 kHz", Sweep(16000, 32000), 21},
      {"sweep at 8 kHz", Sweep(8000, 16000), 16},
      {"speech-like noise", SpeechLikeNoise(16000, 48000), 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> codes(c.samples.size() / 2);
    AdpcmReset();
    AdpcmEncodeSamples(c.samples.data(), codes.size(), codes.data());
    std::vector<int16_t> out(c.samples.size());
    AdpcmReset();
    AdpcmDecodeSamples(codes.data(), codes.size(), out.data());
    const double snr = SnrDb(c.samples, out);
    EXPECT_GT(snr, c.minSnrDb);
    RecordProperty(c.name, std::to_string(snr));
  }
}
