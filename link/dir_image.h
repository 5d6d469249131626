#pragma once
// The module's memory as the tool writes and reads it: directory pages 0..15
// (an 8-byte header, then 8-byte entries), sound data from page 16 on, and
// the model table that turns a ProductType item into capacity and erase wait.
#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kDirPages = 16;
inline constexpr std::size_t kDirImageBytes = kDirPages * 256;  // 4096
// Entries live in bytes 8..2047: room for 255 of them.
inline constexpr int kDirEntryLimit = 255;
inline constexpr uint8_t kUnusedRateCode = 0xFF;

struct DirEntry {
  uint8_t rateCode = kUnusedRateCode;  // 0..3 for a sound; 0xFF unused
  uint16_t startPage = 0;
  uint16_t pageCount = 0;
  bool Used() const { return rateCode != kUnusedRateCode; }
};

// A directory image is kDirImageBytes: page p is bytes 256p .. 256p + 255.
// Header 0x55 0xAA, the count's low 8 bits, every other byte 0xFF.
void InitDirImage(int entryCount, uint8_t* image);
// Bytes 0..4 of entry index (0..254); bytes 5..7 keep their 0xFF.
void SetDirEntry(int index, uint8_t rateCode, uint16_t startPage, uint16_t pageCount, uint8_t* image);
// Entry index (0..254) as it stands, an unused one included.
DirEntry GetDirEntry(int index, const uint8_t* image);
// The highest index (254 down to 0) of a used entry, or -1 when none is.
int FindLastDirEntry(const uint8_t* image);

// The model table, indexed by the ItemIndex of ProductType.
inline constexpr int kModelCount = 5;
// The ProductType item of a model: "ORVEL(04)-04Mb" ... "ORVEL(64)-64Mb".
const char* ModelName(int model);
// Capacity in pages, directory included: 512 pages per Mbit.
int ModelPages(int model);
// Seconds the module needs to erase itself after a download command.
int ModelEraseSeconds(int model);
// A model index from the capacity code of a probe reply (2^k Mbit), or -1
// when no model has that capacity.
int ModelOfCapacityCode(int code);
