#pragma once
#include <cstdint>
#include <string>

// Playing time of data bytes (two samples each) at rate Hz, as
// "<seconds>.<tenths>", tenths cut off rather than rounded.
std::string DurationText(int32_t dataBytes, int32_t rate);

// The rate a row shows for a sound file's rate code: 0 6000, 1 8000,
// 2 11025, anything else 16000.
int RowRateOfCode(unsigned code);

// Most rows the list takes from WAV import and list import.
inline constexpr int kSoundRowLimit = 254;
