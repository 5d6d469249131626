/*
 * Weighs a set of sounds in module pages and playing seconds, and words the total as a gauge line
 * against one model. Rows become page counts and rates, WeighSoundSet sums them, and MemoryGaugeOf
 * sets the sum against RoomInModel. No state is kept between calls.
 */
#include "link/memory_use.h"

#include <cstdio>
#include <iterator>

#include "link/dir_image.h"
#include "list/duration.h"
#include "sound/sound_file.h"

namespace {

// The room left is told in seconds at the highest rate the module plays.
constexpr int kGaugeRate = kRateOfCode[std::size(kRateOfCode) - 1];

}  // namespace

WeighedSound WeighedSoundOfRow(int64_t dataBytes, int rowRate) {
  // The division rounds up, so 257 bytes take 2 pages; a rate without a code is kept as given.
  const int code = RateCodeOfWavRate(static_cast<uint32_t>(rowRate));
  return {(dataBytes + kSoundPageSize - 1) / kSoundPageSize, code >= 0 ? kRateOfCode[code] : rowRate};
}

MemoryUse WeighSoundSet(const std::vector<WeighedSound>& sounds) {
  MemoryUse use{static_cast<int64_t>(kDirPages), 0};
  for (const WeighedSound& s : sounds) {
    use.totalPages += s.pages;
    // Each byte counts as two samples: 30 pages at 12000 Hz are 15360 samples, 1.28 seconds. A
    // rate of 0 adds pages but no time.
    if (s.rate > 0) use.seconds += 2.0 * static_cast<double>(s.pages * kSoundPageSize) / s.rate;
  }
  return use;
}

ModelRoom RoomInModel(const MemoryUse& use, int model) {
  const int64_t capacity = ModelPages(model);
  return {capacity, capacity - use.totalPages};
}

std::string SecondsText(double seconds) {
  char text[32];
  // The cast cuts before printf can round: 102.47 gives 1024, then "102.4".
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(static_cast<int64_t>(seconds * 10)) / 10);
  return text;
}

std::string PercentText(int64_t pages, int64_t capacity) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(pages) / static_cast<double>(capacity));
  return text;
}

MemoryGauge MemoryGaugeOf(const MemoryUse& use, int model) {
  const std::string time = "时间" + SecondsText(use.seconds) + "秒";
  // Without a valid model index no capacity is looked up, and the set never counts as over.
  if (model < 0 || model >= kModelCount) return {"已用" + std::to_string(use.totalPages) + "页，" + time, false};
  const ModelRoom room = RoomInModel(use, model);
  const std::string used = "已用" + std::to_string(use.totalPages) + "/" + std::to_string(room.capacity) + "页(" +
                           PercentText(use.totalPages, room.capacity) + ")，" + time;
  if (!room.Fits()) return {used + "，超出" + std::to_string(-room.freePages) + "页！", true};
  const std::string more = DurationText(static_cast<int32_t>(room.freePages * kSoundPageSize), kGaugeRate);
  return {used + "，还可容纳" + std::to_string(kGaugeRate) + "Hz声音" + more + "秒", false};
}
