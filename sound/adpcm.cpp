#include <iterator>
#include "sound/adpcm.h"

AdpcmCodecState AdpcmState;

const int8_t AdpcmIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

const uint16_t AdpcmStepTable[84] = {
    3,    5,    7,    9,    11,   13,   15,   17,   19,   21,   23,   25,   27,   29,   31,   33,   35,
    37,   39,   41,   43,   45,   47,   49,   51,   53,   55,   57,   59,   61,   63,   65,   67,   70,
    77,   84,   93,   102,  112,  124,  136,  150,  165,  181,  199,  219,  241,  265,  291,  321,  353,
    388,  427,  469,  516,  568,  625,  687,  756,  832,  915,  1006, 1107, 1218, 1339, 1473, 1621, 1783,
    1961, 2157, 2373, 2610, 2871, 3158, 3474, 3821, 4203, 4624, 5086, 5595, 6154, 6769, 7446, 8191};

namespace {

constexpr int kPredictorMin = -8192;
constexpr int kPredictorMax = 8191;
constexpr int kStepIndexMax = static_cast<int>(std::size(AdpcmStepTable)) - 1;

void Update(uint8_t code, int diff) {
  int predictor = AdpcmState.Predictor + ((code & 8) ? -diff : diff);
  predictor = predictor < kPredictorMin ? kPredictorMin : predictor > kPredictorMax ? kPredictorMax : predictor;
  int index = AdpcmState.StepIndex + AdpcmIndexTable[code];
  index = index < 0 ? 0 : index > kStepIndexMax ? kStepIndexMax : index;
  AdpcmState.Predictor = static_cast<int16_t>(predictor);
  AdpcmState.StepIndex = static_cast<int8_t>(index);
}

}  // namespace

void AdpcmReset() { AdpcmState = AdpcmCodecState{}; }

uint8_t AdpcmEncode(int16_t sample) {
  const int x = sample / 4;  // toward zero
  int step = AdpcmStepTable[AdpcmState.StepIndex];
  int d = x - AdpcmState.Predictor;
  uint8_t code = 0;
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

int16_t AdpcmDecode(uint8_t code) {
  const int step = AdpcmStepTable[AdpcmState.StepIndex];
  int diff = step >> 3;
  if (code & 4) diff += step;
  if (code & 2) diff += step >> 1;
  if (code & 1) diff += step >> 2;
  Update(code, diff);
  return static_cast<int16_t>(AdpcmState.Predictor * 4);
}
