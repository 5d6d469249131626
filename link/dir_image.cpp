/*
 * Lays out the module's directory in a buffer the caller owns, reads it back, and answers for
 * capacity and erase time by model index. InitDirImage has to run before SetDirEntry, because an
 * entry counts as unused only while its rate byte is 0xFF. Entry and model indexes are used as
 * given, so callers keep them in range.
 */
#include "link/dir_image.h"

#include <cstring>
#include <iterator>

namespace {

constexpr std::size_t kDirHeaderBytes = 8;
constexpr std::size_t kDirEntryBytes = 8;
constexpr int kEraseSeconds[kModelCount] = {10, 20, 35, 50, 80};
// The smallest module holds 2^2 Mbit.
constexpr int kFirstCapacityCode = 2;

// The last entry, 254, starts at 8 + 8 * 254 = 2040 and ends at byte 2047.
uint8_t* EntryAt(uint8_t* image, int index) { return image + kDirHeaderBytes + kDirEntryBytes * index; }

}  // namespace

void InitDirImage(int entryCount, uint8_t* image) {
  std::memset(image, 0xFF, kDirImageBytes);
  image[0] = 0x55;
  image[1] = 0xAA;
  image[2] = static_cast<uint8_t>(entryCount);
}

void SetDirEntry(int index, uint8_t rateCode, uint16_t startPage, uint16_t pageCount, uint8_t* image) {
  uint8_t* e = EntryAt(image, index);
  e[0] = rateCode;
  e[1] = static_cast<uint8_t>(startPage >> 8);
  e[2] = static_cast<uint8_t>(startPage);
  e[3] = static_cast<uint8_t>(pageCount >> 8);
  e[4] = static_cast<uint8_t>(pageCount);
}

DirEntry GetDirEntry(int index, const uint8_t* image) {
  const uint8_t* e = image + kDirHeaderBytes + kDirEntryBytes * index;
  return {e[0], static_cast<uint16_t>(e[1] << 8 | e[2]), static_cast<uint16_t>(e[3] << 8 | e[4])};
}

int FindLastDirEntry(const uint8_t* image) {
  // Goes by the rate bytes, not the header's count, so unused entries between used ones do no
  // harm.
  for (int i = kDirEntryLimit - 1; i >= 0; --i)
    if (GetDirEntry(i, image).Used()) return i;
  return -1;
}

const char* ModelName(int model) {
  static const char* const names[kModelCount] = {"ORVEL(04)-04Mb", "ORVEL(08)-08Mb", "ORVEL(16)-16Mb",
                                                 "ORVEL(32)-32Mb", "ORVEL(64)-64Mb"};
  return names[model];
}

// Model 1: 1 << 3 is 8 Mbit, and 8 << 9 is 4096 pages.
int ModelPages(int model) { return (1 << (model + kFirstCapacityCode)) << 9; }

int ModelEraseSeconds(int model) { return kEraseSeconds[model]; }

int ModelOfCapacityCode(int code) {
  const int model = code - kFirstCapacityCode;
  // Code 3 gives model 1; codes 0 and 1 fall below the table and 7 lies past it.
  return model >= 0 && model < static_cast<int>(std::size(kEraseSeconds)) ? model : -1;
}
