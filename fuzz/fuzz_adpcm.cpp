// The codec from any state it can be in: the block functions give exactly
// the codes, samples and state of the one-by-one definition, and the state
// never leaves its bounds.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "sound/adpcm.h"

namespace {

void Expect(const AdpcmCodecState& codec, const plain::State& s) {
  FUZZ_REQUIRE(codec.StepIndex >= 0 && codec.StepIndex <= 83);
  FUZZ_REQUIRE(codec.Predictor >= -8192 && codec.Predictor <= 8191);
  FUZZ_REQUIRE(codec.StepIndex == s.index);
  FUZZ_REQUIRE(codec.Predictor == s.predictor);
}

AdpcmCodecState Start(const plain::State& s) {
  AdpcmCodecState codec;
  codec.StepIndex = static_cast<int8_t>(s.index);
  codec.Predictor = static_cast<int16_t>(s.predictor);
  return codec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // A state the codec can reach: index 0..83, predictor -8192..8191.
  plain::State from;
  from.index = data[0] % 84;
  from.predictor = static_cast<int>((data[1] | (data[2] << 8)) % 16384) - 8192;
  data += 3;
  size -= 3;

  // Encoding: the input as 16-bit little-endian samples, two to a code byte.
  const std::size_t bytes = size / 4;
  std::vector<int16_t> samples(2 * bytes);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  std::vector<uint8_t> want(bytes);
  plain::State s = from;
  AdpcmCodecState codec = Start(from);
  for (std::size_t i = 0; i < bytes; ++i) {
    const int lo = plain::Encode(s, samples[2 * i]);
    const int hi = plain::Encode(s, samples[2 * i + 1]);
    want[i] = static_cast<uint8_t>(lo | hi << 4);
    FUZZ_REQUIRE(AdpcmEncode(codec, samples[2 * i]) == lo);
    FUZZ_REQUIRE(AdpcmEncode(codec, samples[2 * i + 1]) == hi);
    Expect(codec, s);
  }
  // Exactly as long as the output, so that a write past it is caught.
  std::vector<uint8_t> got(bytes);
  codec = Start(from);
  AdpcmEncodeSamples(codec, samples.data(), bytes, got.data());
  Expect(codec, s);
  FUZZ_REQUIRE(got == want);
  codec = Start(from);
  AdpcmEncodePcm16(codec, data, bytes, got.data());
  Expect(codec, s);
  FUZZ_REQUIRE(got == want);

  // Decoding: the input as code bytes, low nibble first.
  std::vector<int16_t> pcm(2 * size);
  s = from;
  codec = Start(from);
  for (std::size_t i = 0; i < size; ++i) {
    for (int half = 0; half < 2; ++half) {
      const int code = half ? data[i] >> 4 : data[i] & 0x0F;
      const int16_t sample = plain::Decode(s, code);
      FUZZ_REQUIRE(sample % 4 == 0 && sample >= -32768 && sample <= 32764);
      FUZZ_REQUIRE(AdpcmDecode(codec, static_cast<uint8_t>(code)) == sample);
      pcm[2 * i + half] = sample;
    }
    Expect(codec, s);
  }
  std::vector<int16_t> decoded(2 * size);
  codec = Start(from);
  AdpcmDecodeSamples(codec, data, size, decoded.data());
  Expect(codec, s);
  FUZZ_REQUIRE(decoded == pcm);
  std::vector<uint8_t> le(4 * size);
  codec = Start(from);
  AdpcmDecodePcm16(codec, data, size, le.data());
  Expect(codec, s);
  for (std::size_t i = 0; i < pcm.size(); ++i)
    FUZZ_REQUIRE(static_cast<int16_t>(le[2 * i] | le[2 * i + 1] << 8) == pcm[i]);
  return 0;
}
