#pragma once
// The module's 4-bit ADPCM: IMA ADPCM on the sample divided by 4, with the
// predictor held to 14 bits (-8192..8191) and an 84-step table of its own.
// One process-wide state; a whole-file operation resets it once and feeds
// that file's samples through it in order.
//
// The block functions below give exactly the codes and samples of the
// per-sample calls, one after the other, and leave AdpcmState where those
// calls would; they only run faster.
#include <cstddef>
#include <cstdint>

struct AdpcmCodecState {
  int8_t StepIndex = 0;   // 0..83 after every call
  int16_t Predictor = 0;  // -8192..8191 after every call
};

extern AdpcmCodecState AdpcmState;

extern const int8_t AdpcmIndexTable[16];
extern const uint16_t AdpcmStepTable[84];

// The decoder's bounds and its clamps, by value; the encoders repeat them
// sample by sample (the searching encoder candidate by candidate).
inline constexpr int kAdpcmPredictorMin = -8192;
inline constexpr int kAdpcmPredictorMax = 8191;
inline constexpr int kAdpcmStepIndexMax = 83;
inline int AdpcmClampPredictor(int predictor) {
  predictor = predictor < kAdpcmPredictorMin ? kAdpcmPredictorMin : predictor;
  return predictor > kAdpcmPredictorMax ? kAdpcmPredictorMax : predictor;
}
inline int AdpcmClampStepIndex(int index) {
  index = index < 0 ? 0 : index;
  return index > kAdpcmStepIndexMax ? kAdpcmStepIndexMax : index;
}

void AdpcmReset();
// One sample in, one code (0..15) out; advances AdpcmState.
uint8_t AdpcmEncode(int16_t sample);
// One code (0..15) in, one sample (a multiple of 4, -32768..32764) out;
// advances AdpcmState.
int16_t AdpcmDecode(uint8_t code);

// Encodes 2 * bytes samples into bytes code bytes, two codes a byte, the
// earlier sample in the low nibble.
void AdpcmEncodeSamples(const int16_t* samples, std::size_t bytes, uint8_t* codes);
// The same from 16-bit little-endian PCM: 4 * bytes PCM bytes in, bytes
// code bytes out.
void AdpcmEncodePcm16(const uint8_t* pcm, std::size_t bytes, uint8_t* codes);
// Decodes bytes code bytes (low nibble first) into 2 * bytes samples.
void AdpcmDecodeSamples(const uint8_t* codes, std::size_t bytes, int16_t* samples);
// The same into 16-bit little-endian PCM: 4 * bytes PCM bytes out.
void AdpcmDecodePcm16(const uint8_t* codes, std::size_t bytes, uint8_t* pcm);
