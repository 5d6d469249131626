#include "sound/adpcm.h"

#include <array>
#include <iterator>

AdpcmCodecState AdpcmState;

const int8_t AdpcmIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

constexpr uint16_t AdpcmStepTable[84] = {
    3,    5,    7,    9,    11,   13,   15,   17,   19,   21,   23,   25,   27,   29,   31,   33,   35,
    37,   39,   41,   43,   45,   47,   49,   51,   53,   55,   57,   59,   61,   63,   65,   67,   70,
    77,   84,   93,   102,  112,  124,  136,  150,  165,  181,  199,  219,  241,  265,  291,  321,  353,
    388,  427,  469,  516,  568,  625,  687,  756,  832,  915,  1006, 1107, 1218, 1339, 1473, 1621, 1783,
    1961, 2157, 2373, 2610, 2871, 3158, 3474, 3821, 4203, 4624, 5086, 5595, 6154, 6769, 7446, 8191};

namespace {

constexpr int kStepCount = static_cast<int>(std::size(AdpcmStepTable));
static_assert(kStepCount - 1 == kAdpcmStepIndexMax);

// The diff that a code's three magnitude bits stand for at one step:
// step/8, plus step, step/2 and step/4 for bits 2, 1 and 0.
constexpr int MagnitudeDiff(int step, int magnitude) {
  return (step >> 3) + ((magnitude & 4) ? step : 0) + ((magnitude & 2) ? step >> 1 : 0) +
         ((magnitude & 1) ? step >> 2 : 0);
}

// The encoder's successive approximation (compare with step, then step/2,
// then step/4, subtracting as it goes) picks the largest magnitude k whose
// level, MagnitudeDiff(step, k) - step/8, |d| reaches; the levels rise with
// k. So all seven comparisons can run side by side instead of one after the
// other, which shortens the chain of dependent steps from one sample to the
// next. One row per step index, one cache line each.
struct alignas(64) EncodeRow {
  int32_t maxDiff;   // the diff of magnitude 7
  int32_t level[7];  // level[k - 1]: least |d| that encodes to magnitude k or more
  int32_t rise[7];   // rise[k - 1]: the diff of magnitude k less that of k - 1
};

constexpr std::array<EncodeRow, kStepCount> MakeEncodeRows() {
  std::array<EncodeRow, kStepCount> rows{};
  for (int i = 0; i < kStepCount; ++i) {
    const int step = AdpcmStepTable[i];
    const int floor = step >> 3;
    rows[i].maxDiff = MagnitudeDiff(step, 7);
    for (int k = 1; k <= 7; ++k) {
      rows[i].level[k - 1] = MagnitudeDiff(step, k) - floor;
      rows[i].rise[k - 1] = MagnitudeDiff(step, k) - MagnitudeDiff(step, k - 1);
    }
  }
  return rows;
}

constexpr std::array<EncodeRow, kStepCount> kEncodeRows = MakeEncodeRows();

// diff by step index and magnitude, for the decoder.
constexpr std::array<std::array<int16_t, 8>, kStepCount> MakeDecodeDiffs() {
  std::array<std::array<int16_t, 8>, kStepCount> diffs{};
  for (int i = 0; i < kStepCount; ++i)
    for (int m = 0; m < 8; ++m) diffs[i][m] = static_cast<int16_t>(MagnitudeDiff(AdpcmStepTable[i], m));
  return diffs;
}

constexpr std::array<std::array<int16_t, 8>, kStepCount> kDecodeDiffs = MakeDecodeDiffs();

// -1 when |d| stays below the level, 0 when it reaches it.
inline int Below(int magnitudeOfD, int level) { return (magnitudeOfD - level) >> 31; }

// Forced inline: called out of line, the state would live in memory and
// every sample would pay for a call.
[[gnu::always_inline]] inline unsigned EncodeOne(int& index, int& predictor, int sample) {
  const EncodeRow& row = kEncodeRows[static_cast<unsigned>(index)];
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

[[gnu::always_inline]] inline int DecodeOne(int& index, int& predictor, unsigned code) {
  const int diff = kDecodeDiffs[static_cast<unsigned>(index)][code & 7];
  const int sign = -static_cast<int>((code >> 3) & 1);
  predictor = AdpcmClampPredictor(predictor + ((diff ^ sign) - sign));
  index = AdpcmClampStepIndex(index + AdpcmIndexTable[code & 15]);
  return predictor * 4;
}

inline int16_t Pcm16At(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

inline void PutPcm16(uint8_t* p, int sample) {
  const auto u = static_cast<uint16_t>(sample);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
}

// The block loops keep the state in registers and store it once at the end.
struct LocalState {
  int index = AdpcmState.StepIndex;
  int predictor = AdpcmState.Predictor;
  ~LocalState() {
    AdpcmState.StepIndex = static_cast<int8_t>(index);
    AdpcmState.Predictor = static_cast<int16_t>(predictor);
  }
};

}  // namespace

void AdpcmReset() { AdpcmState = AdpcmCodecState{}; }

uint8_t AdpcmEncode(int16_t sample) {
  LocalState s;
  return static_cast<uint8_t>(EncodeOne(s.index, s.predictor, sample));
}

int16_t AdpcmDecode(uint8_t code) {
  LocalState s;
  return static_cast<int16_t>(DecodeOne(s.index, s.predictor, code));
}

void AdpcmEncodeSamples(const int16_t* samples, std::size_t bytes, uint8_t* codes) {
  LocalState s;
  for (std::size_t i = 0; i < bytes; ++i) {
    const unsigned low = EncodeOne(s.index, s.predictor, samples[2 * i]);
    const unsigned high = EncodeOne(s.index, s.predictor, samples[2 * i + 1]);
    codes[i] = static_cast<uint8_t>(low | (high << 4));
  }
}

void AdpcmEncodePcm16(const uint8_t* pcm, std::size_t bytes, uint8_t* codes) {
  LocalState s;
  for (std::size_t i = 0; i < bytes; ++i) {
    const unsigned low = EncodeOne(s.index, s.predictor, Pcm16At(pcm + 4 * i));
    const unsigned high = EncodeOne(s.index, s.predictor, Pcm16At(pcm + 4 * i + 2));
    codes[i] = static_cast<uint8_t>(low | (high << 4));
  }
}

void AdpcmDecodeSamples(const uint8_t* codes, std::size_t bytes, int16_t* samples) {
  LocalState s;
  for (std::size_t i = 0; i < bytes; ++i) {
    samples[2 * i] = static_cast<int16_t>(DecodeOne(s.index, s.predictor, codes[i] & 0x0F));
    samples[2 * i + 1] = static_cast<int16_t>(DecodeOne(s.index, s.predictor, codes[i] >> 4));
  }
}

void AdpcmDecodePcm16(const uint8_t* codes, std::size_t bytes, uint8_t* pcm) {
  LocalState s;
  for (std::size_t i = 0; i < bytes; ++i) {
    PutPcm16(pcm + 4 * i, DecodeOne(s.index, s.predictor, codes[i] & 0x0F));
    PutPcm16(pcm + 4 * i + 2, DecodeOne(s.index, s.predictor, codes[i] >> 4));
  }
}
