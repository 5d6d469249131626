/*
 * Runs the codec's single steps over one sample or a whole block. The public calls copy the
 * caller's state into a LocalState, advance its index and predictor sample by sample, and let its
 * destructor write them back on return. Until then the caller's state still holds the old values.
 */
#include "sound/adpcm.h"

namespace {

inline int16_t Pcm16At(const uint8_t* p) {
  // Built from single bytes, so neither alignment nor host byte order matters: 0x00 0x80 gives
  // 0x8000, which is -32768.
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

inline void PutPcm16(uint8_t* p, int sample) {
  const auto u = static_cast<uint16_t>(sample);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
}

// The block loops keep the state in registers and store it once at the end.
struct LocalState {
  explicit LocalState(AdpcmCodecState& state) : state(state), index(state.StepIndex), predictor(state.Predictor) {}
  ~LocalState() {
    // Narrowing loses nothing, as the steps clamp index to 0..83 and predictor to -8192..8191.
    state.StepIndex = static_cast<int8_t>(index);
    state.Predictor = static_cast<int16_t>(predictor);
  }
  AdpcmCodecState& state;
  int index;
  int predictor;
};

}  // namespace

uint8_t AdpcmEncode(AdpcmCodecState& state, int16_t sample) {
  LocalState s(state);
  return static_cast<uint8_t>(AdpcmEncodeStep(s.index, s.predictor, sample));
}

int16_t AdpcmDecode(AdpcmCodecState& state, uint8_t code) {
  LocalState s(state);
  return static_cast<int16_t>(AdpcmDecodeStep(s.index, s.predictor, code));
}

void AdpcmEncodeSamples(AdpcmCodecState& state, const int16_t* samples, std::size_t bytes, uint8_t* codes) {
  LocalState s(state);
  for (std::size_t i = 0; i < bytes; ++i) {
    // Two separate statements fix the order: the second step needs the index and predictor the
    // first leaves. Codes 3 then 10 pack to 0xA3.
    const unsigned low = AdpcmEncodeStep(s.index, s.predictor, samples[2 * i]);
    const unsigned high = AdpcmEncodeStep(s.index, s.predictor, samples[2 * i + 1]);
    codes[i] = static_cast<uint8_t>(low | (high << 4));
  }
}

void AdpcmEncodePcm16(AdpcmCodecState& state, const uint8_t* pcm, std::size_t bytes, uint8_t* codes) {
  LocalState s(state);
  for (std::size_t i = 0; i < bytes; ++i) {
    const unsigned low = AdpcmEncodeStep(s.index, s.predictor, Pcm16At(pcm + 4 * i));
    const unsigned high = AdpcmEncodeStep(s.index, s.predictor, Pcm16At(pcm + 4 * i + 2));
    codes[i] = static_cast<uint8_t>(low | (high << 4));
  }
}

void AdpcmDecodeSamples(AdpcmCodecState& state, const uint8_t* codes, std::size_t bytes, int16_t* samples) {
  LocalState s(state);
  for (std::size_t i = 0; i < bytes; ++i) {
    samples[2 * i] = static_cast<int16_t>(AdpcmDecodeStep(s.index, s.predictor, codes[i] & 0x0F));
    samples[2 * i + 1] = static_cast<int16_t>(AdpcmDecodeStep(s.index, s.predictor, codes[i] >> 4));
  }
}

void AdpcmDecodePcm16(AdpcmCodecState& state, const uint8_t* codes, std::size_t bytes, uint8_t* pcm) {
  LocalState s(state);
  for (std::size_t i = 0; i < bytes; ++i) {
    // pcm must not share its start with codes: the first pass writes four bytes, over codes not
    // yet read.
    PutPcm16(pcm + 4 * i, AdpcmDecodeStep(s.index, s.predictor, codes[i] & 0x0F));
    PutPcm16(pcm + 4 * i + 2, AdpcmDecodeStep(s.index, s.predictor, codes[i] >> 4));
  }
}
