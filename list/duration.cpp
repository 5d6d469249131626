/*
 * Turns a sound's byte count and rate code into the playing time and rate a row shows.
 */
#include "list/duration.h"

#include <iterator>

#include "sound/sound_file.h"

std::string DurationText(int32_t dataBytes, int32_t rate) {
  if (rate <= 0) return "0.0";
  const int64_t samples = static_cast<int64_t>(dataBytes) * 2;
  const int64_t seconds = samples / rate;
  // 20000 bytes at 6000 Hz are 40000 samples: 6 whole seconds, remainder 4000, tenths 40000 / 6000
  // = 6, so "6.6".
  const int64_t tenths = ((samples % rate) * 10) / rate;
  return std::to_string(seconds) + "." + std::to_string(tenths);
}

int RowRateOfCode(unsigned code) {
  constexpr unsigned kCodes = std::size(kRateOfCode);
  return kRateOfCode[code < kCodes ? code : kCodes - 1];
}
