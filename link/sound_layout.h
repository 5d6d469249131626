#pragma once
// Laying a list of sound files out in the module memory, as the download
// does before it opens the port: each file's header and size are checked,
// its entry set in the caller's directory image, and the page total T
// counted.
#include <cstdint>
#include <string>
#include <vector>

#include "link/dir_image.h"

inline constexpr int kSoundHeaderBytes = 16;
// Pages before the first data page: the directory.
inline constexpr int64_t kFirstDataPage = 16;

enum class SoundCheck { Ok, OpenFailed, Invalid };

// A sound file the download can send: "BIN" in bytes 0..2 (byte 3 is not
// looked at), rate code (byte 4) at most 3, size at least 16 and size - 16
// a whole number of 256-byte pages, zero included.
bool DownloadableSound(const uint8_t header[kSoundHeaderBytes], int64_t size);

struct SoundData {
  int handle = -1;       // open, at the first data byte, while the check is Ok
  uint8_t rateCode = 0;  // byte 4 of the header
  int64_t pages = 0;     // (size - 16) / 256
};

// Opens a sound file (FileOpen) and checks it. On Ok the handle stays open
// at the first data byte and the caller closes it; otherwise it is closed.
SoundCheck OpenSoundData(const std::string& path, SoundData& sound);

struct SoundLayout {
  SoundCheck status = SoundCheck::Ok;
  int failedRow = -1;              // the row whose file was refused
  std::string cause;               // OpenFailed: why, in words (FileCause)
  int64_t totalPages = 0;          // T: directory pages plus every row's pages
  std::vector<int64_t> rowPages;   // each row's data pages, as laid out
};

// InitDirImage with the row count, then one entry per file in list order,
// each starting where the one before ended. Stops at the first file that
// cannot be opened or is refused. files are full paths; image is
// kDirImageBytes.
SoundLayout LayoutSoundList(const std::vector<std::string>& files, uint8_t* image);
