/*
 * Checks the ADPCM codec, the readers of sound and WAV files, the conversions between the two
 * formats, and the file replacement that the conversions write through. Inputs are built byte by
 * byte in memory, so each expected length, offset and rate can be worked out from the builders.
 * The codec tests use fixed vectors and a second, plain codec as the reference; the conversion
 * tests then compute their expected bytes with the product's codec, so they show faults in framing
 * and padding rather than in the codes. A codec state has to be reset before each new stream and
 * carried over between the blocks of one stream. Tests on disk work in a temporary folder of their
 * own, and several compare its list of names to show that no temporary file stays behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <numbers>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "files/file_routines.h"
#include "files/file_sys.h"
#include "files/safe_write.h"
#include "link/sound_layout.h"
#include "sound/adpcm.h"
#include "sound/sample_encode.h"
#include "sound/sound_convert.h"
#include "sound/sound_file.h"
#include "sound/wav_file.h"
#include "tests/sound_bytes.h"
#include "tests/support/platform.h"
#include "tests/support/temp_dir.h"

using namespace std::string_literals;
using namespace sound_fixture;

namespace {

// The codec as plainly as it can be written: one branch per decision, no
// tables beyond the two of the format. The product's codec must agree with it
// in every state.
struct PlainCodec {
  // Kept within 0..83, the valid positions in the step table. The default 0 selects step 3.
  int index = 0;
  // A 14-bit value, -8192..8191, one quarter of the 16-bit sample scale.
  int predictor = 0;

  // Shared by both directions, so an encoder and a decoder that see the same codes hold the same
  // state. The caller must have read its step from the table already, because the index moves here
  // for the next sample. Bit 8 of the code is the sign; diff itself comes in without one.
  void Update(int code, int diff) {
    predictor += (code & 8) ? -diff : diff;
    if (predictor > 8191) predictor = 8191;
    if (predictor < -8192) predictor = -8192;
    index += AdpcmIndexTable[code];
    // Codes 0..3 and 8..11 lower the index by 1, so silence would run below the table without this
    // clamp, and a run of loud codes would pass its end without the next.
    if (index < 0) index = 0;
    if (index > 83) index = 83;
  }
  // Picks the code bit by bit against the step, half of it and a quarter of it, and adds up the
  // same diff that Decode will rebuild. From the reset state, sample 1000 gives x = 250 and step
  // 3: all three comparisons hold, diff is 0 + 3 + 1 + 0 = 4, the code is 7, and the state becomes
  // predictor 4, index 8.
  int Encode(int sample) {
    // The division rounds toward zero, where a right shift would round down: -3 gives 0 here, but
    // -3 >> 2 would give -1. Full scale becomes 8191 and -8192, just the range of the predictor.
    const int x = sample / 4;
    int step = AdpcmStepTable[index];
    int d = x - predictor;
    int code = 0;
    if (d < 0) {
      code = 8;
      d = -d;
    }
    // An eighth of the step goes in whatever the code is, so even code 0 moves the predictor once
    // the step is 8 or more. At steps 3, 5 and 7 this part is 0.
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
    // At step 3 the quarter step is 0, so this holds even for no difference at all: silence gives
    // code 1, not 0, from the reset state. d is not reduced any more because nothing reads it
    // after this.
    if (d >= step) {
      code |= 1;
      diff += step;
    }
    Update(code, diff);
    return code;
  }
  // Adds the same parts as Encode, now chosen by the code bits, so the predictor matches the
  // encoder's exactly. Code 7 from the reset state gives diff 4 and returns 16. The factor 4 makes
  // 32764 the highest sample that can come out, while the lowest is the full -32768.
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

// Puts the codec straight into a state, with no need for a run of samples that leads there.
// Indexes up to 83 and predictors of 14 bits fit the narrower fields without loss.
AdpcmCodecState StateAt(int index, int predictor) {
  AdpcmCodecState codec;
  codec.StepIndex = static_cast<int8_t>(index);
  codec.Predictor = static_cast<int16_t>(predictor);
  return codec;
}

// Lays samples out low byte first, as WAV data has them, whatever the byte order of the machine:
// -2 becomes FE FF.
std::vector<uint8_t> Pcm16(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> pcm(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    pcm[2 * i] = static_cast<uint8_t>(samples[i] & 0xFF);
    // The cast to unsigned comes before the shift so that the high byte of a negative sample is
    // taken from its bit pattern, without sign bits shifted in.
    pcm[2 * i + 1] = static_cast<uint8_t>((static_cast<uint16_t>(samples[i]) >> 8) & 0xFF);
  }
  return pcm;
}

// A rising tone, 100 Hz to 3 kHz over the clip, at half of full scale.
std::vector<int16_t> Sweep(int rate, int count) {
  std::vector<int16_t> s(count);
  // The phase is summed sample by sample instead of computed as f times t, so the tone keeps its
  // continuity while its frequency rises and no jump adds an error of its own.
  double phase = 0;
  for (int i = 0; i < count; ++i) {
    const double f = 100 + 2900.0 * i / count;
    phase += 2 * std::numbers::pi * f / rate;
    s[i] = static_cast<int16_t>(std::lround(16000 * std::sin(phase)));
  }
  return s;
}

// Noise shaped like speech: low-passed, in syllables of about 200 ms with
// pauses between them, and loud peaks.
std::vector<int16_t> SpeechLikeNoise(int rate, int count) {
  // The fixed seed repeats the same audio on each run with one standard library. The normal
  // distribution is not specified to the bit, so another library may give other values.
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 1);
  std::vector<int16_t> s(count);
  double lp1 = 0, lp2 = 0;
  for (int i = 0; i < count; ++i) {
    // Two low-pass stages in a row, each moving a quarter of the way to its input, take off the
    // high frequencies that plain noise would be full of.
    lp1 += 0.25 * (noise(rng) - lp1);
    lp2 += 0.25 * (lp1 - lp2);
    const double t = static_cast<double>(i) / rate;
    // At 2.5 Hz a period lasts 400 ms. The positive half gives a syllable of 200 ms, and the
    // negative half is cut to 0 and becomes the pause.
    const double syllable = std::max(0.0, std::sin(2 * std::numbers::pi * 2.5 * t));
    const double v = 60000 * lp2 * syllable;
    // The clamp is needed because the gain can carry a peak beyond 16 bits, and converting such a
    // double to int16_t would be undefined.
    s[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
  return s;
}

// Ratio of signal power to error power in decibels: an error with a tenth of the signal's
// amplitude gives 20 dB. The output must hold at least as many samples as the input, and an exact
// copy would divide by zero and give infinity.
double SnrDb(const std::vector<int16_t>& in, const std::vector<int16_t>& out) {
  double signal = 0, error = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    signal += double(in[i]) * in[i];
    error += double(in[i] - out[i]) * (in[i] - out[i]);
  }
  return 10 * std::log10(signal / error);
}

}  // namespace

// Rebuilds the step table from two rules: odd numbers from 3 to 67 for the first 33 entries, then
// growth by a tenth each, counted back from 8191 at index 83. Index 83 gives 8191 / 1.1^0 = 8191,
// and index 33 gives about 69.8, rounded to 70.
TEST(AdpcmTables, StepTableHasItsShape) {
  ASSERT_EQ(std::size(AdpcmStepTable), 84u);
  for (int i = 0; i <= 32; ++i) EXPECT_EQ(AdpcmStepTable[i], 2 * i + 3) << i;
  for (int i = 33; i < 84; ++i) EXPECT_EQ(AdpcmStepTable[i], std::lround(8191 / std::pow(1.1, 83 - i))) << i;
  const int8_t index[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
  // The sign bit must not matter to the index, so both halves of the sixteen entries are held to
  // the same eight values.
  for (int code = 0; code < 16; ++code) EXPECT_EQ(AdpcmIndexTable[code], index[code & 7]) << code;
}

TEST(Adpcm, EncodesTheKnownVectors) {
  // The small rows fix the rounding toward zero at the input: -3 still scales to 0 and codes as
  // silence, while -4 scales to -1 and gives 8 + 2 + 1 = 11. In the example run the final
  // predictor 9 agrees with the last decoded sample, 36, in the next test.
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
    AdpcmCodecState codec;
    std::vector<uint8_t> codes;
    for (int16_t s : c.samples) codes.push_back(AdpcmEncode(codec, s));
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(codec.StepIndex, c.stepIndex);
    EXPECT_EQ(codec.Predictor, c.predictor);
  }
}

// Holds the sample, PCM and single-code functions to one set of numbers. The count passed to the
// block functions is in code bytes, so 6 stands for 12 samples or 24 PCM bytes.
TEST(Adpcm, ExampleRunPacksAndDecodes) {
  const std::vector<int16_t> in = {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, -2000, -2000, 0, 0};
  // Two codes to a byte, the earlier sample in the low four bits: codes 3 and 8 for samples five
  // and six make 0x83.
  const std::vector<uint8_t> packed = {0x77, 0x77, 0x83, 0x80, 0xFF, 0x00};
  const std::vector<int16_t> out = {16, 152, 408, 784, 1012, 980, 1008, 980, 544, -148, -52, 36};

  std::vector<uint8_t> codes(6);
  AdpcmCodecState codec;
  AdpcmEncodeSamples(codec, in.data(), 6, codes.data());
  EXPECT_EQ(codes, packed);
  codec = {};
  AdpcmEncodePcm16(codec, Pcm16(in).data(), 6, codes.data());
  EXPECT_EQ(codes, packed);

  std::vector<int16_t> samples(12);
  codec = {};
  AdpcmDecodeSamples(codec, packed.data(), 6, samples.data());
  EXPECT_EQ(samples, out);
  std::vector<uint8_t> pcm(24);
  codec = {};
  AdpcmDecodePcm16(codec, packed.data(), 6, pcm.data());
  EXPECT_EQ(pcm, Pcm16(out));
  codec = {};
  // Even samples take the low half of the byte and odd ones the high half, the order in which they
  // were packed.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(AdpcmDecode(codec, i % 2 ? packed[i / 2] >> 4 : packed[i / 2] & 15), out[i]) << i;
}

// With constant full-scale input the scaled sample is 8191, the upper clamp itself. Nine codes of
// 7 raise the index by 8 each to 72, and the 4 adds 2 to reach 74. From there each code 0 takes 1
// off, until the index is 0 after 74 of them.
TEST(Adpcm, FullScaleInputWalksTheStepIndexDownAndSettles) {
  AdpcmCodecState codec;
  std::vector<int> codes, predictors, indexes;
  for (int i = 0; i < 120; ++i) {
    codes.push_back(AdpcmEncode(codec, 32767));
    predictors.push_back(codec.Predictor);
    indexes.push_back(codec.StepIndex);
  }
  std::vector<int> expected(9, 7);
  // The 4 takes the predictor close to 8191 without reaching it. The eighth of a step that the
  // following code 0 adds closes the gap, which is why the predictor rests from the eleventh
  // sample on.
  expected.push_back(4);
  expected.insert(expected.end(), 74, 0);
  // The rest are ones because at index 0 the quarter step is 0 and the lowest bit gets set even
  // with nothing left to code.
  expected.resize(120, 1);
  EXPECT_EQ(codes, expected);
  EXPECT_LT(predictors[9], 8191);
  for (int i = 10; i < 120; ++i) EXPECT_EQ(predictors[i], 8191) << i;  // from the eleventh sample on
  EXPECT_EQ(indexes[9], 74);
  EXPECT_EQ(indexes[83], 0);

  // The decoder must come to the same limit from the codes alone. It gives 8191 * 4 = 32764, so
  // 32767 does not come back exactly.
  codec = {};
  for (int i = 0; i < 120; ++i) {
    const int16_t s = AdpcmDecode(codec, static_cast<uint8_t>(codes[i]));
    if (i >= 10) {
      EXPECT_EQ(s, 32764) << i;
    }
  }
}

// Codes 7 and 15 are the largest moves up and down, and each raises the index by 8. Two hundred of
// them would overrun both the table and the predictor's range if either clamp were absent.
TEST(Adpcm, RepeatedCodesSaturateTheDecoder) {
  AdpcmCodecState codec;
  int16_t s = 0;
  for (int i = 0; i < 200; ++i) s = AdpcmDecode(codec, 7);
  EXPECT_EQ(s, 32764);
  EXPECT_EQ(codec.StepIndex, 83);
  codec = {};
  for (int i = 0; i < 200; ++i) s = AdpcmDecode(codec, 15);
  EXPECT_EQ(s, -32768);
  EXPECT_EQ(codec.StepIndex, 83);
  EXPECT_EQ(codec.Predictor, -8192);
}

// Every step index, predictors at and near both clamps, every 16-bit sample.
TEST(Adpcm, EncoderAgreesWithThePlainFormInEveryState) {
  // 84 indexes, 8 predictors and 65536 samples make about 44 million states. Both codecs start
  // afresh in each one, so a mismatch comes from a single step and not from an earlier one.
  const int predictors[] = {-8192, -8191, -1, 0, 1, 2731, 8190, 8191};
  for (int index = 0; index < 84; ++index)
    for (int predictor : predictors)
      for (int sample = -32768; sample <= 32767; ++sample) {
        PlainCodec plain{index, predictor};
        const int want = plain.Encode(sample);
        AdpcmCodecState codec = StateAt(index, predictor);
        const int got = AdpcmEncode(codec, static_cast<int16_t>(sample));
        // The state is compared as well as the code, because a wrong index or predictor would
        // otherwise show up only in later samples. FAIL ends the test at the first mismatch, with
        // all that is needed to repeat it.
        if (got != want || codec.StepIndex != plain.index || codec.Predictor != plain.predictor) {
          FAIL() << "index " << index << " predictor " << predictor << " sample " << sample << ": code " << got
                 << " want " << want << ", state " << int(codec.StepIndex) << "/" << codec.Predictor
                 << " want " << plain.index << "/" << plain.predictor;
        }
      }
}

// Each index meets all sixteen codes, with the predictor sampled in steps of 13 from -8192 to
// 8188. Near both ends the larger steps push it past the clamps, so those are covered too.
TEST(Adpcm, DecoderAgreesWithThePlainFormInEveryState) {
  for (int index = 0; index < 84; ++index)
    for (int predictor = -8192; predictor <= 8191; predictor += 13)
      for (int code = 0; code < 16; ++code) {
        PlainCodec plain{index, predictor};
        const int want = plain.Decode(code);
        AdpcmCodecState codec = StateAt(index, predictor);
        const int got = AdpcmDecode(codec, static_cast<uint8_t>(code));
        ASSERT_EQ(got, want) << index << " " << predictor << " " << code;
        ASSERT_EQ(codec.StepIndex, plain.index);
        ASSERT_EQ(codec.Predictor, plain.predictor);
      }
}

// The block functions are the per-sample calls in a row: same codes, same
// samples, and the state carries over from one block to the next.
TEST(Adpcm, BlocksMatchSampleBySampleCalls) {
  std::vector<int16_t> in = SpeechLikeNoise(16000, 40000);
  std::mt19937 rng(3);
  // Random full-scale values land at random places, so the stream also has sudden jumps that the
  // smooth noise would not produce.
  for (int i = 0; i < 2000; ++i) in[rng() % in.size()] = static_cast<int16_t>(rng());  // clicks at full scale
  const std::size_t bytes = in.size() / 2;

  AdpcmCodecState codec;
  std::vector<uint8_t> one(bytes);
  for (std::size_t i = 0; i < bytes; ++i)
    one[i] = static_cast<uint8_t>(AdpcmEncode(codec, in[2 * i]) | (AdpcmEncode(codec, in[2 * i + 1]) << 4));
  // Kept so that the state after the block calls, and not just their output, can be compared with
  // it.
  const AdpcmCodecState afterOne = codec;

  const std::vector<uint8_t> pcm = Pcm16(in);
  // The split is in code bytes. It falls at sample 2 * 1237 = 2474 and at PCM byte 4 * 1237 =
  // 4948, which is why the offsets below differ by type.
  const std::size_t split = 1237;  // blocks of any length continue the stream
  std::vector<uint8_t> block(bytes), fromPcm(bytes);
  // Each function starts its stream from the reset state, but the state is left alone between its
  // two calls: resetting it there would change the codes after the split.
  codec = {};
  AdpcmEncodeSamples(codec, in.data(), split, block.data());
  AdpcmEncodeSamples(codec, in.data() + 2 * split, bytes - split, block.data() + split);
  EXPECT_EQ(block, one);
  codec = {};
  AdpcmEncodePcm16(codec, pcm.data(), split, fromPcm.data());
  AdpcmEncodePcm16(codec, pcm.data() + 4 * split, bytes - split, fromPcm.data() + split);
  EXPECT_EQ(fromPcm, one);
  EXPECT_EQ(codec.StepIndex, afterOne.StepIndex);
  EXPECT_EQ(codec.Predictor, afterOne.Predictor);

  codec = {};
  std::vector<int16_t> decoded(in.size());
  for (std::size_t i = 0; i < bytes; ++i) {
    decoded[2 * i] = AdpcmDecode(codec, one[i] & 15);
    decoded[2 * i + 1] = AdpcmDecode(codec, one[i] >> 4);
  }
  std::vector<int16_t> blockDecoded(in.size());
  codec = {};
  AdpcmDecodeSamples(codec, one.data(), split, blockDecoded.data());
  AdpcmDecodeSamples(codec, one.data() + split, bytes - split, blockDecoded.data() + 2 * split);
  EXPECT_EQ(blockDecoded, decoded);
  std::vector<uint8_t> decodedPcm(in.size() * 2);
  // The PCM decoder runs last on purpose of the checks below: codec still holds its final state
  // when it is compared with the encoder's.
  codec = {};
  AdpcmDecodePcm16(codec, one.data(), split, decodedPcm.data());
  AdpcmDecodePcm16(codec, one.data() + split, bytes - split, decodedPcm.data() + 4 * split);
  EXPECT_EQ(decodedPcm, Pcm16(decoded));
  // The decoder ends where the encoder ended: it follows its state exactly.
  EXPECT_EQ(codec.StepIndex, afterOne.StepIndex);
  EXPECT_EQ(codec.Predictor, afterOne.Predictor);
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
    AdpcmCodecState codec;
    // Two samples go into each code byte, so the count given is codes.size() and not the number of
    // samples.
    AdpcmEncodeSamples(codec, c.samples.data(), codes.size(), codes.data());
    std::vector<int16_t> out(c.samples.size());
    // The decoder has to start from the same reset state as the encoder did, or the two would
    // drift apart from the first code.
    codec = {};
    AdpcmDecodeSamples(codec, codes.data(), codes.size(), out.data());
    const double snr = SnrDb(c.samples, out);
    EXPECT_GT(snr, c.minSnrDb);
    RecordProperty(c.name, std::to_string(snr));
  }
}

// ---------------------------------------------------------------------------
// Sound files


TEST(SoundFileChecks, EachReaderHasItsOwnRow) {
  // The rows together fix four rules. The list import needs the 16 header bytes, "BIN" and a rate
  // code up to 3; the preview also needs 4 data bytes; the download also needs whole pages of 256
  // bytes, where none at all is allowed. The WAV export instead wants the space after "BIN" and at
  // least one data byte, and takes any rate code.
  const struct {
    const char* name;
    std::string file;
    bool listImport, preview, download, wavExport;
  } cases[] = {
      {"empty", "", false, false, false, false},
      {"15 bytes", SoundFile(0, 0).substr(0, 15), false, false, false, false},
      {"header only", SoundFile(0, 0), true, false, true, false},
      {"17 bytes", SoundFile(1, 1), true, false, false, true},
      {"19 bytes", SoundFile(1, 3), true, false, false, true},
      {"20 bytes", SoundFile(1, 4), true, true, false, true},
      {"one page", SoundFile(3, 256), true, true, true, true},
      {"BIN without its space", SoundFile(0, 256, "BINx"), true, true, true, false},
      {"BIM", SoundFile(0, 256, "BIM "), false, false, false, false},
      {"lower case", SoundFile(0, 256, "bin "), false, false, false, false},
      {"rate code 4", SoundFile(4, 256), false, false, false, true},
      {"rate code 255", SoundFile(255, 256), false, false, false, true},
      {"part of a page", SoundFile(2, 300), true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The length is passed beside the pointer because the shortest rows do not hold a full header,
    // so a check must look at the length before it reads the bytes.
    const auto* header = reinterpret_cast<const unsigned char*>(c.file.data());
    const auto length = static_cast<int64_t>(c.file.size());
    EXPECT_EQ(SoundFileAccepted(SoundReader::ListImport, length, header), c.listImport);
    EXPECT_EQ(SoundFileAccepted(SoundReader::Preview, length, header), c.preview);
    EXPECT_EQ(SoundFileAccepted(SoundReader::Download, length, header), c.download);
    EXPECT_EQ(SoundFileAccepted(SoundReader::WavExport, length, header), c.wavExport);
  }
}

// The list import and the download put the path into their notice, while the preview and the WAV
// export have a fixed text: the "x" given to them must not turn up in it.
TEST(SoundFileChecks, ReadersNameTheirOwnNotice) {
  EXPECT_EQ(SoundRefusalNotice(SoundReader::ListImport, "download\\语音.bin"), "导入文件 download\\语音.bin 失败！");
  EXPECT_EQ(SoundRefusalNotice(SoundReader::Preview, "x"), "无效的音频文件！");
  EXPECT_EQ(SoundRefusalNotice(SoundReader::Download, "upload\\a001.bin"),
            "upload\\a001.bin 不是有效的音频文件，终止下载！");
  EXPECT_EQ(SoundRefusalNotice(SoundReader::WavExport, "x"), "非法的BIN文件，终止转换！");
}

TEST(SoundFileChecks, ReadsTheHeaderOfAnOpenFile) {
  TempDir dir;
  const struct {
    const char* name;
    std::string file;
    bool accepted;
  } cases[] = {{"12000 Hz import", SoundFile(2, 256), true}, {"short file", "BIN", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir / "s.bin", c.file);
    const int h = FileOpen(dir / "s.bin", 0);
    ASSERT_NE(h, -1);
    SoundFileInfo info;
    EXPECT_EQ(CheckSoundFile(h, SoundReader::ListImport, info), c.accepted);
    EXPECT_EQ(info.length, static_cast<int64_t>(c.file.size()));
    // Filled in for a refused file as well: "BIN" has length 3, so dataBytes is -13. Callers must
    // therefore look at the verdict before they use the count.
    EXPECT_EQ(info.dataBytes, info.length - 16);
    if (c.accepted) {
      EXPECT_EQ(info.rateCode, 2);
    }
    FileClose(h);
  }
}

// Each reader's verdict on a file on disk, taken the way that reader opens
// it: the list import, the preview and the WAV export through CheckSoundFile,
// the download through OpenSoundData as well. The readers differ on purpose;
// one check serving them all must keep every verdict.
TEST(SoundFileChecks, EachReaderKeepsItsVerdictOnAFile) {
  // Used as indexes into both kReaders and the accepted columns, so the three must keep the same
  // order.
  enum { ListImport, Preview, Download, WavExport };
  constexpr SoundReader kReaders[] = {SoundReader::ListImport, SoundReader::Preview, SoundReader::Download,
                                      SoundReader::WavExport};
  std::string junkHeader = SoundFile(1, 256);
  // Fills the eleven bytes after the rate code, which the builder leaves zero, to show that no
  // reader judges by them.
  std::fill(junkHeader.begin() + 5, junkHeader.begin() + 16, '\xFF');
  const struct {
    const char* name;
    std::string file;
    int64_t length;  // the file made this long (sparse) when above its bytes
    bool accepted[4];
  } cases[] = {
      {"one page", SoundFile(1, 256), 0, {true, true, true, true}},
      {"bytes 5..15 not zero", junkHeader, 0, {true, true, true, true}},
      {"empty", "", 0, {false, false, false, false}},
      {"15 bytes", SoundFile(0, 0).substr(0, 15), 0, {false, false, false, false}},
      {"header only", SoundFile(0, 0), 0, {true, false, true, false}},
      {"17 bytes", SoundFile(2, 1), 0, {true, false, false, true}},
      {"20 bytes", SoundFile(2, 4), 0, {true, true, false, true}},
      {"part of a page", SoundFile(3, 300), 0, {true, true, false, true}},
      {"WAV for BIN", SoundFile(1, 256, "WAV "), 0, {false, false, false, false}},
      {"BIN without its space", SoundFile(1, 256, "BIN\0"), 0, {true, true, true, false}},
      {"rate code 4", SoundFile(4, 256), 0, {false, false, false, true}},
      {"rate code 255", SoundFile(255, 256), 0, {false, false, false, true}},
      // The preview counts the data left in 32 bits.
      {"2^31 data bytes", SoundFile(1, 0), 16 + (int64_t{1} << 31), {true, false, true, true}},
  };
  TempDir dir;
  const std::string path = dir / "s.bin";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(path, c.file);
    // Extending the file leaves a hole where the file system supports it, so 2 GiB of data need
    // not be written. 2^31 is a multiple of 256, so the download still sees whole pages.
    if (c.length > 0) std::filesystem::resize_file(Utf8Path(path), static_cast<std::uintmax_t>(c.length));
    const int64_t length = c.length > 0 ? c.length : static_cast<int64_t>(c.file.size());
    for (int r = ListImport; r <= WavExport; ++r) {
      SCOPED_TRACE(r);
      // Each reader gets a fresh handle, because an accepted check leaves the position behind the
      // header and the next one would not start at the top.
      const int h = FileOpen(path, 0);
      ASSERT_NE(h, -1);
      SoundFileInfo info;
      EXPECT_EQ(CheckSoundFile(h, kReaders[r], info), c.accepted[r]);
      EXPECT_EQ(info.length, length);
      if (c.accepted[r]) {
        EXPECT_EQ(info.rateCode, static_cast<uint8_t>(c.file[4]));
        EXPECT_EQ(FileSeek(h, 0, 1), 16);  // the readers go on at the data
      }
      FileClose(h);
    }
    SoundData sound;
    EXPECT_EQ(OpenSoundData(path, sound), c.accepted[Download] ? SoundCheck::Ok : SoundCheck::Invalid);
    // The test closes the handle it is given. The pages follow from the length: a file with just a
    // header has 0, and the one with 2^31 data bytes has 8388608.
    if (sound.handle != -1) {
      EXPECT_EQ(sound.pages, (length - 16) / 256);
      EXPECT_EQ(sound.rateCode, static_cast<uint8_t>(c.file[4]));
      EXPECT_EQ(FileSeek(sound.handle, 0, 1), 16);
      FileClose(sound.handle);
    }
  }
}

// ---------------------------------------------------------------------------
// WAV files

namespace {

// Runs the check on a string in memory. The offset it reports counts from the first byte of that
// string.
WavRefusal Check(const std::string& file, WavAudio& audio) {
  return CheckWavBytes({reinterpret_cast<const unsigned char*>(file.data()), file.size()}, audio);
}

}  // namespace

TEST(WavCheck, AcceptsMonoPcmAtTheFiveRates) {
  // The s suffix keeps the zero bytes inside the literal, where a plain C string would end at the
  // first one. The body is 26 bytes, so the chunk takes 34 and no pad byte.
  const std::string list = Chunk("LIST", "INFOISFT\x0e\0\0\0Lavf58.76.100\0"s);  // even size, as ffmpeg writes it
  // The chunk takes 8 + 27 + 1 = 36 bytes and moves the audio from 44 to 80. A reader that forgot
  // the pad byte would look for the next chunk one byte too early.
  const std::string oddList = Chunk("LIST", std::string(27, 'x'));  // 27 bytes and a pad byte
  const struct {
    const char* name;
    std::string file;
    uint32_t rate;
    uint8_t rateCode;
    // The usual offset is 12 bytes of RIFF header, 24 of fmt chunk and 8 of data header, 44 in
    // all. The byte count is the smaller of what is declared and what is held, cut down to a
    // multiple of 4, since four PCM bytes make one code byte: 402 bytes held under a claim of
    // 100000 give 400.
    int64_t offset, bytes;
  } cases[] = {
      {"6000 Hz", Riff(Fmt(6000) + Data(400)), 6000, 0, 44, 400},
      {"8000 Hz", Riff(Fmt(8000) + Data(400)), 8000, 1, 44, 400},
      {"11025 Hz", Riff(Fmt(11025) + Data(400)), 11025, 2, 44, 400},
      {"12000 Hz shares code 2", Riff(Fmt(12000) + Data(400)), 12000, 2, 44, 400},
      {"16000 Hz", Riff(Fmt(16000) + Data(400)), 16000, 3, 44, 400},
      {"list chunk before fmt", Riff(list + Fmt() + Data(400)), 16000, 3, 44 + int64_t(list.size()), 400},
      {"fact chunk between fmt and data", Riff(Fmt() + Chunk("fact", Le32(200)) + Data(400)), 16000, 3, 56, 400},
      {"odd chunk before fmt, then its pad byte", Riff(oddList + Fmt() + Data(400)), 16000, 3, 80, 400},
      {"odd chunk before data, then its pad byte", Riff(Fmt() + oddList + Data(400)), 16000, 3, 80, 400},
      {"fmt body of 18 bytes", Riff(Fmt(8000, 1, 1, 2, 18) + Data(400)), 8000, 1, 46, 400},
      {"fmt body longer than the buffer", Riff(Fmt(8000, 1, 1, 2, 3000) + Data(400)), 8000, 1, 3028, 400},
      {"declared 100", Riff(Fmt() + Data(100)), 16000, 3, 44, 100},
      {"declared 102: two bytes left unread", Riff(Fmt() + Data(102)), 16000, 3, 44, 100},
      {"declared 103: three bytes left unread", Riff(Fmt() + Data(103)), 16000, 3, 44, 100},
      {"data claims more than the file holds", Riff(Fmt() + Data(402, 100000)), 16000, 3, 44, 400},
      {"data claims 2^31 bytes, read unsigned", Riff(Fmt() + Data(402, 0x80000000u)), 16000, 3, 44, 400},
      {"data size 0xFFFFFFFF, as a writer into a pipe leaves it", Riff(Fmt() + Data(402, 0xFFFFFFFFu)), 16000, 3, 44,
       400},
      {"RIFF size not read", "RIFF" + Le32(7) + Riff(Fmt() + Data(400)).substr(8), 16000, 3, 44, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WavAudio audio;
    ASSERT_EQ(Check(c.file, audio), WavRefusal::None);
    EXPECT_EQ(audio.rate, c.rate);
    EXPECT_EQ(audio.rateCode, c.rateCode);
    EXPECT_EQ(audio.offset, c.offset);
    EXPECT_EQ(audio.bytes, c.bytes);
  }
}

TEST(WavCheck, RefusesWithTheNoticeOfTheFirstFailedCheck) {
  const std::string junk = Chunk("junk", std::string(100, 'j'));
  // Size arithmetic matters in the overrun rows: 0xFFFFFFF8 plus the 8 header bytes is 2^32, which
  // would wrap to 0 in 32 bits. The rows declaring 99 and 98 have 40 more bytes behind the chunk,
  // so the declared size has to be what refuses them. The junk chunk before the 60 held bytes
  // lifts that file past the size check, so the later one is reached.
  const struct {
    const char* name;
    std::string file;
    const char* notice;
  } cases[] = {
      {"127 bytes", Riff(Fmt() + Data(400)).substr(0, 127), "WAV文件太小，至少100字节！"},
      {"128 bytes pass the size check", Riff(Fmt() + Data(84)), "音频数据不能低于100个字节！"},
      {"not RIFF", "RIFX" + Riff(Fmt() + Data(400)).substr(4), "不是有效的WAV文件！"},
      {"not WAVE", Riff(Fmt() + Data(400), "AVI "), "不是有效的WAV文件！"},
      {"data before fmt", Riff(Data(400) + Fmt()), "不是有效的WAV文件！"},
      {"no fmt", Riff(junk + Data(400)), "不是有效的WAV文件！"},
      {"no data after fmt", Riff(Fmt() + junk), "不是有效的WAV文件！"},
      {"fmt ends 4 bytes before the end", Riff(junk + Fmt()) + "1234", "不是有效的WAV文件！"},
      {"chunk before fmt overruns the file", Riff(Chunk("LIST", std::string(100, 'x'), 200) + Fmt() + Data(400)),
       "不是有效的WAV文件！"},
      {"chunk size near 2^32", Riff(Chunk("LIST", std::string(100, 'x'), 0xFFFFFFF8u) + Fmt() + Data(400)),
       "不是有效的WAV文件！"},
      {"fmt body of 12 bytes", Riff(Fmt(16000, 1, 1, 2, 12) + Data(400)), "不是有效的WAV文件！"},
      {"chunk before data overruns the file", Riff(Fmt() + Chunk("LIST", std::string(100, 'x'), 500) + Data(400)),
       "不是有效的WAV文件！"},
      {"floating point", Riff(Fmt(16000, 3) + Data(400)), "不是PCM格式的WAV文件！"},
      {"extensible", Riff(Fmt(16000, 0xFFFE, 1, 2, 40) + Data(400)), "不是PCM格式的WAV文件！"},
      {"stereo", Riff(Fmt(16000, 1, 2, 4) + Data(400)), "不是单声道的WAV文件！"},
      {"22050 Hz", Riff(Fmt(22050) + Data(400)), "不支持的采样频率！"},
      {"44100 Hz", Riff(Fmt(44100) + Data(400)), "不支持的采样频率！"},
      {"8-bit mono", Riff(Fmt(8000, 1, 1, 1) + Data(400)), "不是16bit的采样数据！"},
      {"declared 99", Riff(Fmt() + Data(99)) + std::string(40, '\0'), "音频数据不能低于100个字节！"},
      {"declared 98", Riff(Fmt() + Data(98)) + std::string(40, '\0'), "音频数据不能低于100个字节！"},
      {"file holds less than 100 bytes of the audio it declares", Riff(junk + Fmt() + Data(60, 4000)),
       "音频数据不能低于100个字节！"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WavAudio audio;
    const WavRefusal r = Check(c.file, audio);
    EXPECT_NE(r, WavRefusal::None);
    // The text is compared, not just the refusal, since several causes share one notice and the
    // user sees the text.
    EXPECT_STREQ(WavRefusalNotice(r), c.notice);
  }
}

TEST(WavFile, HeaderOfAConvertedFile) {
  unsigned char h[kWavHeaderSize];
  MakeWavHeader(4, 8000, h);
  // For 4 data bytes the RIFF size is 36 + 4 = 40, as it leaves out its own first 8 bytes. The
  // byte rate is 8000 samples of 2 bytes, 16000.
  const std::string expected = "RIFF" + Le32(40) + "WAVEfmt " + Le32(16) + Le16(1) + Le16(1) + Le32(8000) +
                               Le32(16000) + Le16(2) + Le16(16) + "data" + Le32(4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h), sizeof h), expected);
}

TEST(WavFile, NamesOfTheFilesMade) {
  // Just the last extension is taken off, in either case, and a dot in a folder name does not
  // count as one: "/tmp/dir.d/plain" keeps "plain". The row uses a backslash on every platform.
  const struct {
    const char* chosen;
    const char* row;
  } imports[] = {
      {"/home/u/sounds/hello.wav", "download\\hello.bin"},
      {"/tmp/a.b.wav", "download\\a.b.bin"},
      {"/tmp/noext", "download\\noext.bin"},
      {"/tmp/语音 1.WAV", "download\\语音 1.bin"},
      {"/tmp/dir.d/plain", "download\\plain.bin"},
  };
  for (const auto& c : imports) EXPECT_EQ(ImportedRowPath(WavBaseName(c.chosen)), c.row) << c.chosen;

  // A ".bin" ending in any mix of cases is replaced; otherwise ".wav" is added after the full
  // name. "abin" has no dot, so it counts as another name.
  const struct {
    const char* sound;
    const char* wav;
  } exports[] = {
      {"/w/download/name.bin", "/w/download/name.wav"},
      {"/w/upload/name001.bin", "/w/upload/name001.wav"},
      {"/w/download/语音.bin", "/w/download/语音.wav"},
      {"/w/download/NAME.BIN", "/w/download/NAME.wav"},
      {"/w/upload/录音.Bin", "/w/upload/录音.wav"},
      // Any other name keeps all of itself and its folder.
      {"/w/download/录音机", "/w/download/录音机.wav"},
      {"/w/download/ab.c", "/w/download/ab.c.wav"},
      {"sub/ab", "sub/ab.wav"},
      {"q", "q.wav"},
      {"/w/a.bin.bak", "/w/a.bin.bak.wav"},
      {"/w/abin", "/w/abin.wav"},
  };
  for (const auto& c : exports) EXPECT_EQ(ExportedWavPath(c.sound), c.wav) << c.sound;
}

// ---------------------------------------------------------------------------
// Conversions, on real files

namespace {

struct Steps {
  // The -1 tells a conversion that never announced its number of steps from one that announced 0.
  int begun = -1, steps = 0;
  ConvertProgress Progress() {
    // The callbacks hold a pointer to this object, so it must outlive the conversion that uses
    // them. The callback that asks for a stop is left unset.
    return {[this](int max) { begun = max; }, [this] { ++steps; }};
  }
};

// Builds the codes a converted file should hold. The padding is encoded silence that continues
// from the state the audio left behind, so it depends on how the audio ended and is not a fixed
// filler.
std::vector<uint8_t> EncodeAll(const std::string& pcm, std::size_t padBytes) {
  std::vector<uint8_t> codes(pcm.size() / 4 + padBytes);
  AdpcmCodecState codec;
  AdpcmEncodePcm16(codec, reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() / 4, codes.data());
  const std::vector<int16_t> silence(2 * padBytes, 0);
  AdpcmEncodeSamples(codec, silence.data(), padBytes, codes.data() + pcm.size() / 4);
  return codes;
}

}  // namespace

TEST(WavToSound, EncodesAndPadsToWholePages) {
  TempDir dir;
  // Four PCM bytes make one code byte and a page is 256 of those. In the last row 6000 / 4 = 1500
  // codes fill five pages and 220 bytes of a sixth, so 36 bytes of padding are needed.
  const struct {
    const char* name;
    std::string audio;  // exactly the bytes encoded
    std::size_t padBytes;
  } cases[] = {
      {"100 bytes: 25 encoded, 231 padding", Audio(100), 231},
      {"1024 bytes fill a page", Audio(1024), 0},
      {"1028 bytes: 257 encoded, 255 padding", Audio(1028), 255},
      {"loud audio then silence", Audio(2000) + std::string(4000, '\0'), 256 - (6000 / 4) % 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir / "in.wav", Riff(Fmt(12000) + Chunk("data", c.audio)));
    const int wav = FileOpen(dir / "in.wav", 0);
    WavAudio audio;
    ASSERT_EQ(CheckWavFile(wav, audio), WavRefusal::None);
    Steps steps;
    int64_t dataBytes = -1;
    ASSERT_EQ(EncodeWavToSound(wav, audio, dir / "out.bin", steps.Progress(), dataBytes), ConvertResult::Done);
    FileClose(wav);

    const std::string out = ReadFileBytes(dir / "out.bin");
    const std::vector<uint8_t> codes = EncodeAll(c.audio, c.padBytes);
    EXPECT_EQ(dataBytes % 256, 0);
    EXPECT_EQ(dataBytes, static_cast<int64_t>(codes.size()));
    // The rate code for 12000 Hz is 2, in the byte after the magic; the other eleven header bytes
    // are zero.
    EXPECT_EQ(out.substr(0, 16), std::string("BIN \x02", 5) + std::string(11, '\0'));
    EXPECT_EQ(out.substr(16), std::string(codes.begin(), codes.end()));
    // The total announced is the number of full 65536-byte blocks plus one. No row fills a block,
    // so it is 1 and no step is reported.
    EXPECT_EQ(steps.begun, 1);
    EXPECT_EQ(steps.steps, 0);
  }
  // After enough silence the codec rests at step 0, predictor 0: padding is 0x11.
  const std::string out = ReadFileBytes(dir / "out.bin");
  EXPECT_EQ(out.substr(out.size() - 6), std::string(6, '\x11'));
}

TEST(WavToSound, StepsAtEachFullBlockOfAudio) {
  TempDir dir;
  WriteFileBytes(dir / "in.wav", Riff(Fmt() + Data(3 * 65536)));
  const int wav = FileOpen(dir / "in.wav", 0);
  WavAudio audio;
  ASSERT_EQ(CheckWavFile(wav, audio), WavRefusal::None);
  Steps steps;
  int64_t dataBytes = 0;
  ASSERT_EQ(EncodeWavToSound(wav, audio, dir / "out.bin", steps.Progress(), dataBytes), ConvertResult::Done);
  FileClose(wav);
  // Three full blocks announce 3 + 1 = 4 but step 3 times. The 49152 code bytes are exactly 192
  // pages, so no padding is added.
  EXPECT_EQ(steps.begun, 4);
  EXPECT_EQ(steps.steps, 3);
  EXPECT_EQ(dataBytes, 3 * 65536 / 4);
}

TEST(SoundToWav, DecodesEveryDataByteAtTheRateOfTheLowBits) {
  TempDir dir;
  // The export takes the rate from the low two bits of the code: 5 gives 1 and so 8000 Hz, 4 gives
  // 0 and so 6000 Hz. Code 2 comes out as 11025 Hz, although a 12000 Hz import gets the same code.
  const struct {
    const char* name;
    std::string sound;
    uint32_t rate;
    std::vector<int16_t> samples;
  } cases[] = {
      {"the example codes", SoundFile(5, 0) + "\x77\x77\x83\x80\xFF\x00"s, 8000,
       {16, 152, 408, 784, 1012, 980, 1008, 980, 544, -148, -52, 36}},
      {"one byte", SoundFile(2, 0) + "\x11", 11025, {0, 0}},
      {"rate code 4 wraps to 6000 Hz", SoundFile(4, 0) + "\x77", 6000, {16, 152}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir / "s.bin", c.sound);
    const int sound = FileOpen(dir / "s.bin", 0);
    SoundFileInfo info;
    ASSERT_TRUE(CheckSoundFile(sound, SoundReader::WavExport, info));
    Steps steps;
    ASSERT_EQ(DecodeSoundToWav(sound, info, dir / "s.wav", steps.Progress()), ConvertResult::Done);
    FileClose(sound);

    std::string expected(kWavHeaderSize, '\0');
    // Each code byte gives two samples, and each sample two bytes: the six example codes make 12
    // samples and 24 bytes of WAV data.
    MakeWavHeader(static_cast<uint32_t>(2 * c.samples.size()), c.rate, reinterpret_cast<unsigned char*>(expected.data()));
    const std::vector<uint8_t> pcm = Pcm16(c.samples);
    expected.append(pcm.begin(), pcm.end());
    EXPECT_EQ(ReadFileBytes(dir / "s.wav"), expected);
    EXPECT_EQ(steps.begun, 1);
  }
}

TEST(SoundToWav, StepsAtEachFullBlockOfCodes) {
  TempDir dir;
  WriteFileBytes(dir / "s.bin", SoundFile(3, 3 * 16384));
  const int sound = FileOpen(dir / "s.bin", 0);
  SoundFileInfo info;
  ASSERT_TRUE(CheckSoundFile(sound, SoundReader::WavExport, info));
  Steps steps;
  ASSERT_EQ(DecodeSoundToWav(sound, info, dir / "s.wav", steps.Progress()), ConvertResult::Done);
  FileClose(sound);
  EXPECT_EQ(steps.begun, 4);
  EXPECT_EQ(steps.steps, 3);
  // Each code byte expands to four PCM bytes behind the 44-byte header: 44 + 4 * 49152 = 196652.
  EXPECT_EQ(ReadFileBytes(dir / "s.wav").size(), 44u + 4 * 3 * 16384);
}

// ---------------------------------------------------------------------------
// Safe writes

namespace {

void Write(int handle, const std::string& bytes) {
  // In a helper this assertion leaves just the helper; the test is marked as failed but runs on
  // from the call.
  ASSERT_EQ(FileWrite(handle, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
}

}  // namespace

TEST(SafeWrite, TheTargetChangesOnlyAtTheCommitAndOnlyToTheWholeFile) {
  TempDir dir;
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "over an existing file" : "a new file");
    std::filesystem::remove(dir / "t.bin");
    if (existing) WriteFileBytes(dir / "t.bin", "old bytes");
    const int out = SafeCreate(dir / "t.bin");
    ASSERT_NE(out, -1);
    Write(out, "new ");
    Write(out, std::string(200000, 'x'));  // more than the routines buffer
    // Without the flush, bytes could still sit in a buffer, and the look at the folder would say
    // little about where written data goes.
    ASSERT_TRUE(FileFlush(out));
    // Meanwhile the target is as it was and the bytes sit in one hidden file beside it.
    const std::vector<std::string> during = NamesIn(dir.path());
    // Counts the hidden file and the old target, if there was one. The next line takes the hidden
    // file as the first entry, which relies on the names being in order, with "." before "t".
    ASSERT_EQ(during.size(), existing ? 2u : 1u);
    EXPECT_EQ(during[0].rfind(".t.bin.", 0), 0u) << during[0];
    if (existing && kSystemEnforcesExclusiveOpening) {
      // The held target keeps this fixture out too: its size shows it untouched.
      EXPECT_EQ(std::filesystem::file_size(Utf8Path(dir / "t.bin")), 9u);
    } else if (existing) {
      EXPECT_EQ(ReadFileBytes(dir / "t.bin"), "old bytes");
    }
    EXPECT_EQ(FileSeek(out, 0, 0), 0);  // the handle reads and seeks like any other
    // Overwrites the four bytes "new " in place, so the final file shows that seeking back worked
    // and that its length did not change.
    Write(out, "NEW ");
    ASSERT_TRUE(SafeCommit(out));
    EXPECT_EQ(ReadFileBytes(dir / "t.bin"), "NEW " + std::string(200000, 'x'));
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"t.bin"});
  }
}

TEST(SafeWrite, DiscardAndSignalCleanupLeaveTheTargetAsItWas) {
  TempDir dir;
  WriteFileBytes(dir / "a.wav", "kept a");
  WriteFileBytes(dir / "b.lst", "kept b");
  int out = SafeCreate(dir / "a.wav");
  ASSERT_NE(out, -1);
  Write(out, "partial");
  // Ends the write without a commit: the handle is given up and its temporary removed.
  SafeDiscard(out);
  EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"a.wav", "b.lst"}));
  EXPECT_EQ(ReadFileBytes(dir / "a.wav"), "kept a");

  // What a signal handler does before the process ends: every unfinished
  // temporary goes, whoever holds it. Only the window does this, and only
  // on Linux; Windows removes no file that is open.
  if (kSystemEnforcesExclusiveOpening) GTEST_SKIP() << "open files cannot be removed here";
  const int first = SafeCreate(dir / "a.wav");
  // This target does not exist yet, so the cleanup must leave it absent, where "a.wav" must keep
  // its old bytes.
  const int second = SafeCreate(dir / "c.bin");
  ASSERT_NE(first, -1);
  ASSERT_NE(second, -1);
  Write(first, "partial");
  ASSERT_TRUE(FileFlush(first));
  RemoveSafeTemporaries();
  EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"a.wav", "b.lst"}));
  // A commit whose temporary has gone is a failure, not a success.
  EXPECT_FALSE(SafeCommit(first));
  EXPECT_FALSE(SafeCommit(second));
  EXPECT_EQ(ReadFileBytes(dir / "a.wav"), "kept a");
  EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"a.wav", "b.lst"}));
}

// A piece kept under a name of its own: the target, held meanwhile, is as
// it was, and a piece from before under that name is replaced.
TEST(SafeWrite, CommitUnderAnotherNameLeavesTheTargetAsItWas) {
  TempDir dir;
  WriteFileBytes(dir / "k.bin", "whole");
  WriteFileBytes(dir / "k.bin.partial", "older piece");
  const int out = SafeCreate(dir / "k.bin");
  ASSERT_NE(out, -1);
  Write(out, "piece");
  ASSERT_TRUE(SafeCommitAs(out, dir / "k.bin.partial"));
  EXPECT_EQ(ReadFileBytes(dir / "k.bin"), "whole");
  EXPECT_EQ(ReadFileBytes(dir / "k.bin.partial"), "piece");
  EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"k.bin", "k.bin.partial"}));
  // The target is free again.
  const int again = FileOpen(dir / "k.bin", 1);
  EXPECT_NE(again, -1);
  FileClose(again);
}

TEST(SafeWrite, RefusesTargetsThatMayNotBeReplaced) {
  TempDir dir;
  WriteFileBytes(dir / "held.bin", "held");
  std::filesystem::create_directory(dir / "folder.wav");
  const int reader = FileOpen(dir / "held.bin", 0);  // another opener holds it
  ASSERT_NE(reader, -1);
  // Three different causes: a file that someone else has open, a folder in place of a file, and a
  // parent folder that does not exist. None of them may leave a temporary behind.
  for (const std::string name : {"held.bin", "folder.wav", "no-such-folder/x.bin"}) {
    EXPECT_EQ(SafeCreate(dir / name), -1) << name;
  }
  FileClose(reader);
  EXPECT_EQ(ReadFileBytes(dir / "held.bin"), "held");
  EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"folder.wav", "held.bin"}));
  // Once free, it is replaced.
  const int out = SafeCreate(dir / "held.bin");
  ASSERT_NE(out, -1);
  Write(out, "new");
  EXPECT_TRUE(SafeCommit(out));
  EXPECT_EQ(ReadFileBytes(dir / "held.bin"), "new");
}

TEST(SafeWrite, AStoppedConversionLeavesTheTargetAndNoTemporary) {
  TempDir dir;
  WriteFileBytes(dir / "in.wav", Riff(Fmt() + Data(4 * 65536)));
  WriteFileBytes(dir / "s.bin", SoundFile(3, 4 * 16384));
  const std::string oldSound = SoundFile(1, 256), oldWav = "an older export";
  WriteFileBytes(dir / "out.bin", oldSound);
  WriteFileBytes(dir / "s.wav", oldWav);
  const std::vector<std::string> before = NamesIn(dir.path());

  int steps = 0;
  ConvertProgress progress;
  // No begin callback is set here, so the conversions have to cope with an empty one. Both lambdas
  // refer to the same counter, and with four blocks in each input the stop comes after the second.
  progress.step = [&] { ++steps; };
  progress.stopped = [&] { return steps == 2; };  // half-way

  const int wav = FileOpen(dir / "in.wav", 0);
  WavAudio audio;
  ASSERT_EQ(CheckWavFile(wav, audio), WavRefusal::None);
  int64_t dataBytes = 0;
  EXPECT_EQ(EncodeWavToSound(wav, audio, dir / "out.bin", progress, dataBytes), ConvertResult::Stopped);
  FileClose(wav);

  // The counter is shared, so without this reset it would still be 2 and the export would be told
  // to stop from the outset, not half-way.
  steps = 0;
  const int sound = FileOpen(dir / "s.bin", 0);
  SoundFileInfo info;
  ASSERT_TRUE(CheckSoundFile(sound, SoundReader::WavExport, info));
  EXPECT_EQ(DecodeSoundToWav(sound, info, dir / "s.wav", progress), ConvertResult::Stopped);
  FileClose(sound);

  EXPECT_EQ(ReadFileBytes(dir / "out.bin"), oldSound);
  EXPECT_EQ(ReadFileBytes(dir / "s.wav"), oldWav);
  EXPECT_EQ(NamesIn(dir.path()), before);
}

namespace {

// While alive, the system's sync fails as it does on a disk that has lost
// written bytes.
class FailingSync : public FileSys {
 public:
  // Takes over for the whole process, and the destructor puts back the default, not whatever was
  // set before. Two of these must therefore not overlap. Operations not overridden here keep the
  // behaviour of FileSys, so creating and writing files still work.
  FailingSync() { SetFileSys(this); }
  ~FailingSync() override { SetFileSys(nullptr); }
  FailingSync(const FailingSync&) = delete;
  FailingSync& operator=(const FailingSync&) = delete;
  bool Sync(NativeFile) override {
    // Set by hand because no system call fails here; the test looks for exactly this value in the
    // recorded failure.
    errno = EIO;
    return false;
  }
};

}  // namespace

// Bytes that are not known to be on the disk never replace the target:
// every writer reports the failure, the target keeps its bytes (or stays
// absent), no temporary is left, and the target is free for the next write.
TEST(SafeWrite, ACommitWhoseSyncFailsLeavesTheTargetAsItWas) {
  TempDir dir;
  WriteFileBytes(dir / "in.wav", Riff(Fmt(8000) + Data(3000)));
  WriteFileBytes(dir / "in.bin", SoundFile(1, 512));
  const struct {
    const char* name;
    std::string target;
    std::optional<std::string> old;  // the target's bytes before, if any
    // Returns true when the steps up to the commit worked and the commit then failed. Trouble at
    // an earlier step gives false, so it cannot pass for the expected failure.
    std::function<bool(const std::string& target)> failed;
  } cases[] = {
      {"a plain write over a file", dir / "t.bin", "old bytes",
       [](const std::string& target) {
         const int out = SafeCreate(target);
         return out != -1 && FileWrite(out, "new bytes", 9) == 9 && !SafeCommit(out);
       }},
      {"a plain write of a new file", dir / "new.bin", std::nullopt,
       [](const std::string& target) {
         const int out = SafeCreate(target);
         // The flush has to succeed even now, so it must not be the step that depends on the sync;
         // that one belongs to the commit.
         return out != -1 && FileWrite(out, "new bytes", 9) == 9 && FileFlush(out) && !SafeCommit(out);
       }},
      {"WAV import", dir / "out.bin", SoundFile(1, 256),
       [&](const std::string& target) {
         const int wav = FileOpen(dir / "in.wav", 0);
         WavAudio audio;
         int64_t dataBytes = 0;
         const bool failed = CheckWavFile(wav, audio) == WavRefusal::None &&
                             EncodeWavToSound(wav, audio, target, {}, dataBytes) == ConvertResult::WriteFailed;
         FileClose(wav);
         return failed;
       }},
      {"WAV export", dir / "out.wav", "an older export",
       [&](const std::string& target) {
         const int sound = FileOpen(dir / "in.bin", 0);
         SoundFileInfo info;
         const bool failed = CheckSoundFile(sound, SoundReader::WavExport, info) &&
                             DecodeSoundToWav(sound, info, target, {}) == ConvertResult::WriteFailed;
         FileClose(sound);
         return failed;
       }},
      {"samples from elsewhere", dir / "fed.bin", SoundFile(2, 256),
       [](const std::string& target) {
         bool given = false;
         SampleFeed feed;
         feed.next = [&](std::vector<int16_t>& block) {
           // The block is filled on the first call and left alone after that, though the answer
           // stays true. The encoder must take a call that adds nothing as the end of the samples,
           // or it would never come to the commit.
           if (!given) block.assign(1000, 1200);
           given = true;
           return true;
         };
         int64_t dataBytes = 0, samples = 0;
         return EncodeSamplesToSound(feed, 2, target, dataBytes, samples) == SampleEncodeEnd::WriteFailed;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.old) WriteFileBytes(c.target, *c.old);
    // Taken after the old target is written, so it lists just what should be there once the failed
    // write is over.
    const std::vector<std::string> before = NamesIn(dir.path());
    {
      // The inner scope matters: the failing sync has to be gone before the second write below,
      // which must commit for real.
      FailingSync failing;
      // Clears what an earlier case recorded, so that the EIO found afterwards comes from this
      // one.
      ClearFileFailure();
      EXPECT_TRUE(c.failed(c.target));
      EXPECT_EQ(LastFileFailure().error, EIO) << "the sync's failure is the cause told";
    }
    EXPECT_EQ(NamesIn(dir.path()), before);
    if (c.old)
      EXPECT_EQ(ReadFileBytes(c.target), *c.old);
    else
      EXPECT_FALSE(FileExists(c.target));
    const int again = SafeCreate(c.target);
    ASSERT_NE(again, -1) << "the target is still held";
    Write(again, "again");
    EXPECT_TRUE(SafeCommit(again));
    EXPECT_EQ(ReadFileBytes(c.target), "again");
  }
}
