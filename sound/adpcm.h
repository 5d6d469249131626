#pragma once
// The module's 4-bit ADPCM: IMA ADPCM on the sample divided by 4, with the
// predictor held to 14 bits (-8192..8191) and an 84-step table of its own.
// Every call takes the codec state it advances; a whole-file operation starts
// from a fresh AdpcmCodecState and feeds that file's samples through it in
// order.
//
// The block functions below give exactly the codes and samples of the
// per-sample calls, one after the other, and leave the state where those
// calls would; they only run faster.
#include <array>
#include <cstddef>
#include <cstdint>

struct AdpcmCodecState {
  int8_t StepIndex = 0;   // 0..83 after every call
  int16_t Predictor = 0;  // -8192..8191 after every call
};

inline constexpr int8_t AdpcmIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

inline constexpr uint16_t AdpcmStepTable[84] = {
    3,    5,    7,    9,    11,   13,   15,   17,   19,   21,   23,   25,   27,   29,   31,   33,   35,
    37,   39,   41,   43,   45,   47,   49,   51,   53,   55,   57,   59,   61,   63,   65,   67,   70,
    77,   84,   93,   102,  112,  124,  136,  150,  165,  181,  199,  219,  241,  265,  291,  321,  353,
    388,  427,  469,  516,  568,  625,  687,  756,  832,  915,  1006, 1107, 1218, 1339, 1473, 1621, 1783,
    1961, 2157, 2373, 2610, 2871, 3158, 3474, 3821, 4203, 4624, 5086, 5595, 6154, 6769, 7446, 8191};

// The decoder's bounds and its clamps, by value; the encoders repeat them
// sample by sample (the searching encoder candidate by candidate).
inline constexpr int kAdpcmPredictorMin = -8192;
inline constexpr int kAdpcmPredictorMax = 8191;
inline constexpr int kAdpcmStepCount = static_cast<int>(std::size(AdpcmStepTable));
inline constexpr int kAdpcmStepIndexMax = kAdpcmStepCount - 1;
inline int AdpcmClampPredictor(int predictor) {
  predictor = predictor < kAdpcmPredictorMin ? kAdpcmPredictorMin : predictor;
  return predictor > kAdpcmPredictorMax ? kAdpcmPredictorMax : predictor;
}
inline int AdpcmClampStepIndex(int index) {
  index = index < 0 ? 0 : index;
  return index > kAdpcmStepIndexMax ? kAdpcmStepIndexMax : index;
}

// One sample in, one code (0..15) out; advances state.
uint8_t AdpcmEncode(AdpcmCodecState& state, int16_t sample);
// One code (0..15) in, one sample (a multiple of 4, -32768..32764) out;
// advances state.
int16_t AdpcmDecode(AdpcmCodecState& state, uint8_t code);

// Encodes 2 * bytes samples into bytes code bytes, two codes a byte, the
// earlier sample in the low nibble.
void AdpcmEncodeSamples(AdpcmCodecState& state, const int16_t* samples, std::size_t bytes, uint8_t* codes);
// The same from 16-bit little-endian PCM: 4 * bytes PCM bytes in, bytes
// code bytes out.
void AdpcmEncodePcm16(AdpcmCodecState& state, const uint8_t* pcm, std::size_t bytes, uint8_t* codes);
// Decodes bytes code bytes (low nibble first) into 2 * bytes samples.
void AdpcmDecodeSamples(AdpcmCodecState& state, const uint8_t* codes, std::size_t bytes, int16_t* samples);
// The same into 16-bit little-endian PCM: 4 * bytes PCM bytes out.
void AdpcmDecodePcm16(AdpcmCodecState& state, const uint8_t* codes, std::size_t bytes, uint8_t* pcm);

// The codec's tables by step index and its single steps, on a state held in
// two ints (step index, predictor) that a loop can keep in registers. The
// calls above are made of these; the searching encoder judges its
// candidates with them.

// The diff that a code's three magnitude bits stand for at one step:
// step/8, plus step, step/2 and step/4 for bits 2, 1 and 0.
constexpr int AdpcmMagnitudeDiff(int step, int magnitude) {
  return (step >> 3) + ((magnitude & 4) ? step : 0) + ((magnitude & 2) ? step >> 1 : 0) +
         ((magnitude & 1) ? step >> 2 : 0);
}

// The encoder's successive approximation (compare with step, then step/2,
// then step/4, subtracting as it goes) picks the largest magnitude k whose
// level, AdpcmMagnitudeDiff(step, k) - step/8, |d| reaches; the levels rise
// with k. So all seven comparisons can run side by side instead of one after
// the other, which shortens the chain of dependent steps from one sample to
// the next. One row per step index, one cache line each.
struct alignas(64) AdpcmEncodeRow {
  int32_t maxDiff;   // the diff of magnitude 7
  int32_t level[7];  // level[k - 1]: least |d| that encodes to magnitude k or more
  int32_t rise[7];   // rise[k - 1]: the diff of magnitude k less that of k - 1
};

constexpr std::array<AdpcmEncodeRow, kAdpcmStepCount> MakeAdpcmEncodeRows() {
  std::array<AdpcmEncodeRow, kAdpcmStepCount> rows{};
  for (int i = 0; i < kAdpcmStepCount; ++i) {
    const int step = AdpcmStepTable[i];
    const int floor = step >> 3;
    rows[i].maxDiff = AdpcmMagnitudeDiff(step, 7);
    for (int k = 1; k <= 7; ++k) {
      rows[i].level[k - 1] = AdpcmMagnitudeDiff(step, k) - floor;
      rows[i].rise[k - 1] = AdpcmMagnitudeDiff(step, k) - AdpcmMagnitudeDiff(step, k - 1);
    }
  }
  return rows;
}

inline constexpr std::array<AdpcmEncodeRow, kAdpcmStepCount> AdpcmEncodeRows = MakeAdpcmEncodeRows();

// The decoder's diff by step index and magnitude.
constexpr std::array<std::array<int16_t, 8>, kAdpcmStepCount> MakeAdpcmDecodeDiffs() {
  std::array<std::array<int16_t, 8>, kAdpcmStepCount> diffs{};
  for (int i = 0; i < kAdpcmStepCount; ++i)
    for (int m = 0; m < 8; ++m) diffs[i][m] = static_cast<int16_t>(AdpcmMagnitudeDiff(AdpcmStepTable[i], m));
  return diffs;
}

inline constexpr std::array<std::array<int16_t, 8>, kAdpcmStepCount> AdpcmDecodeDiffs = MakeAdpcmDecodeDiffs();

namespace adpcm_detail {
// -1 when |d| stays below the level, 0 when it reaches it.
inline int Below(int magnitudeOfD, int level) { return (magnitudeOfD - level) >> 31; }
}  // namespace adpcm_detail

// The standard encoder's code (0..15) for sample at (index, predictor),
// which it leaves as they are.
inline int AdpcmStandardCode(int index, int predictor, int sample) {
  const int d = sample / 4 - predictor;
  const int magnitudeOfD = d < 0 ? -d : d;
  const int32_t* level = AdpcmEncodeRows[static_cast<unsigned>(index)].level;
  // Written out, so that it compiles to compares and adds without a branch.
  const int m = (magnitudeOfD >= level[0]) + (magnitudeOfD >= level[1]) + (magnitudeOfD >= level[2]) +
                (magnitudeOfD >= level[3]) + (magnitudeOfD >= level[4]) + (magnitudeOfD >= level[5]) +
                (magnitudeOfD >= level[6]);
  return (d < 0 ? 8 : 0) | m;
}

// One sample through the standard encoder: its code, and (index,
// predictor) advanced as the decoder advances on that code. Forced inline:
// called out of line, the state would live in memory and every sample would
// pay for a call.
[[gnu::always_inline]] inline unsigned AdpcmEncodeStep(int& index, int& predictor, int sample) {
  using adpcm_detail::Below;
  const AdpcmEncodeRow& row = AdpcmEncodeRows[static_cast<unsigned>(index)];
  const int d = sample / 4 - predictor;  // the sample scaled toward zero
  const int sign = d >> 31;              // -1 when the sample lies below the prediction
  const int ad = (d ^ sign) - sign;
  const int b1 = Below(ad, row.level[0]), b2 = Below(ad, row.level[1]), b3 = Below(ad, row.level[2]);
  const int b4 = Below(ad, row.level[3]), b5 = Below(ad, row.level[4]), b6 = Below(ad, row.level[5]);
  const int b7 = Below(ad, row.level[6]);
  // Summed as a balanced tree: a running sum would put seven adds in a row.
  const int missed = (((b1 & row.rise[0]) + (b2 & row.rise[1])) + ((b3 & row.rise[2]) + (b4 & row.rise[3]))) +
                     (((b5 & row.rise[4]) + (b6 & row.rise[5])) + (b7 & row.rise[6]));
  const int diff = row.maxDiff - missed;
  predictor = AdpcmClampPredictor(predictor + ((diff ^ sign) - sign));
  const int high = (b5 + b6) + b7;
  const int magnitude = 7 + (((b1 + b2) + (b3 + b4)) + high);
  // The index table's step, computed rather than looked up: -1 below
  // magnitude 4, then 2, 4, 6, 8; that is -1 + 3 for reaching level 4 and
  // 2 for each level above it.
  index = AdpcmClampStepIndex(index + 8 + 3 * b4 + 2 * high);
  return static_cast<unsigned>((sign & 8) | magnitude);
}

// One code through the decoder: the sample it plays, and (index, predictor)
// advanced.
[[gnu::always_inline]] inline int AdpcmDecodeStep(int& index, int& predictor, unsigned code) {
  const int diff = AdpcmDecodeDiffs[static_cast<unsigned>(index)][code & 7];
  const int sign = -static_cast<int>((code >> 3) & 1);
  predictor = AdpcmClampPredictor(predictor + ((diff ^ sign) - sign));
  index = AdpcmClampStepIndex(index + AdpcmIndexTable[code & 15]);
  return predictor * 4;
}
