#pragma once
// What a set of sounds takes of the module's memory, laid out as the
// download lays it (the directory's 16 pages, then each sound's data pages),
// the time it plays, and that total against a model's capacity. orvel-cli
// plan and the window's memory gauge both weigh a set here, so that the two
// cannot tell different figures.
#include <cstdint>
#include <string>
#include <vector>

struct WeighedSound {
  int64_t pages = 0;  // data pages, 256 bytes each
  int rate = 0;       // Hz the module plays it at: the rate of its rate code
};

// A list row's sound from what the row shows: its data bytes and the rate
// in its 频率(Hz) column (12000 for a sound stored with 11025 Hz's code).
// Data that is no whole number of pages is weighed as the pages it fills.
WeighedSound WeighedSoundOfRow(int64_t dataBytes, int rowRate);

struct MemoryUse {
  int64_t totalPages = 0;  // the directory's pages plus every sound's
  double seconds = 0;      // playing time of every sound
};

MemoryUse WeighSoundSet(const std::vector<WeighedSound>& sounds);

// A set against one model (0 .. kModelCount - 1).
struct ModelRoom {
  int64_t capacity = 0;   // pages, directory included
  int64_t freePages = 0;  // capacity - total; negative by the overflow
  bool Fits() const { return freePages >= 0; }
};

ModelRoom RoomInModel(const MemoryUse& use, int model);

// Seconds with the tenths cut off, as the list shows durations: "102.4".
std::string SecondsText(double seconds);
// pages of capacity in percent, one decimal: "51.7%".
std::string PercentText(int64_t pages, int64_t capacity);

// The gauge's line for a set against model (-1: none selected), and whether
// the set is over that model's capacity.
struct MemoryGauge {
  std::string text;  // UTF-8
  bool over = false;
};

MemoryGauge MemoryGaugeOf(const MemoryUse& use, int model);
