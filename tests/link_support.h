#pragma once
// Fixtures shared by the link's test programs: sound files, module flash
// images with a directory, and where the orvel-sim program lies.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "link/dir_image.h"
#include "link/frames.h"

// A sound file: "BIN ", the rate code, eleven 0x00, then pages of data.
// The data is a pseudo-random walk that also holds frame heads (55 AA 02,
// 55 AA 03), so that nothing on either side may take data for framing.
inline std::string SoundFileBytes(uint8_t rateCode, int pages, unsigned seed = 1) {
  std::string s = {'B', 'I', 'N', ' ', static_cast<char>(rateCode)};
  s.resize(16, '\0');
  unsigned x = seed * 2654435761u + 12345u;
  for (int i = 0; i < pages * 256; ++i) {
    x = x * 1103515245u + 12345u;
    s += static_cast<char>(x >> 16);
  }
  for (int p = 0; p < pages; ++p) {
    const std::size_t at = 16 + 256 * static_cast<std::size_t>(p) + (p * 37) % 250;
    s[at] = '\x55';
    s[at + 1] = '\xAA';
    s[at + 2] = static_cast<char>(2 + p % 2);
  }
  return s;
}

struct FlashEntry {
  uint8_t rateCode;
  uint16_t startPage;
  uint16_t pageCount;
};

// A flash image of the given capacity whose directory holds entries at
// their indices (an index with rateCode 0xFF stays unused) and whose every
// other page p holds bytes derived from p, so each page can be recognised.
inline std::vector<uint8_t> FlashImage(int capacityPages, const std::vector<FlashEntry>& entries) {
  std::vector<uint8_t> flash(static_cast<std::size_t>(capacityPages) * 256);
  for (int p = 0; p < capacityPages; ++p)
    for (int i = 0; i < 256; ++i) flash[static_cast<std::size_t>(p) * 256 + i] = static_cast<uint8_t>(p * 7 + i * 13 + (p >> 8));
  InitDirImage(static_cast<int>(entries.size()), flash.data());
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].rateCode != kUnusedRateCode)
      SetDirEntry(static_cast<int>(i), entries[i].rateCode, entries[i].startPage, entries[i].pageCount, flash.data());
  return flash;
}

// A directory such as a module that records on its own keeps: the entries
// out of page order, so that the stream brings the second and third sounds'
// pages (16..29) before the first sound's (30, 31).
inline std::vector<FlashEntry> OutOfOrderSounds() { return {{1, 30, 2}, {2, 16, 10}, {3, 26, 4}}; }

// The bytes of pages [first, first + count) of a flash image.
inline std::string FlashPages(const std::vector<uint8_t>& flash, int first, int count) {
  return std::string(reinterpret_cast<const char*>(flash.data()) + static_cast<std::size_t>(first) * 256,
                     static_cast<std::size_t>(count) * 256);
}

// The orvel-sim program of this build.
inline std::string SimProgram() {
  if (const char* dir = std::getenv("ORVEL_BUILD_DIR"); dir && *dir) return std::string(dir) + "/sim/orvel-sim";
  return ORVEL_SIM_PROGRAM;
}
