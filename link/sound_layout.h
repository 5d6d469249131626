#pragma once
// Laying a list of sound files out in the module memory, as the download
// does before it opens the port: each file's header and size are checked,
// its entry set in the caller's directory image, and the page total T
// counted.
#include <cstdint>
#include <string>
#include <vector>

#include "link/dir_image.h"

// Pages before the first data page: the directory.
inline constexpr int64_t kFirstDataPage = 16;

enum class SoundCheck { Ok, OpenFailed, Invalid };

struct SoundData {
  int handle = -1;       // open, at the first data byte, while the check is Ok
  uint8_t rateCode = 0;  // byte 4 of the header
  int64_t pages = 0;     // (size - 16) / 256
};

// Opens a sound file (FileOpen) and checks it as the download reads it
// (CheckSoundFile, SoundReader::Download: "BIN", a rate code of at most 3,
// the data whole 256-byte pages). On Ok the handle stays open at the first
// data byte and the caller closes it; otherwise it is closed.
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
