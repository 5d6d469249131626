#pragma once
// The sound file: a 16-byte header ("BIN ", the rate code, 11 zero bytes),
// then the ADPCM codes, two to a byte, the earlier sample in the low nibble.
// Both writers pad the codes to whole 256-byte pages. Each reader checks the
// header its own way; the table of those checks lives here, one row a reader,
// and every reader checks through CheckSoundFile.
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int kSoundHeaderSize = 16;
inline constexpr int kSoundPageSize = 256;

// Sample rate in Hz of rate codes 0..3: the one table of them.
inline constexpr int kRateOfCode[4] = {6000, 8000, 11025, 16000};

// The rate code a WAV file's rate is stored with (12000 Hz shares code 2 with
// 11025 Hz); -1 for a rate the module does not take.
int RateCodeOfWavRate(uint32_t rate);

// The 16 header bytes of a sound file of that rate code.
void MakeSoundHeader(uint8_t rateCode, unsigned char header[kSoundHeaderSize]);

// Everyone who reads sound files, each with its own checks and notice.
enum class SoundReader { ListImport, Preview, Download, WavExport };

// One reader's checks; the first that fails refuses. CheckSoundFile looks at
// wholeHeaderRead first; the others apply in this order.
struct SoundFileChecks {
  int64_t minLength;     // least file length in bytes; 0 when the reader has no length check of its own
  int64_t maxDataBytes;  // most data bytes (file length - 16) the reader can count
  bool wholeHeaderRead;  // refused when reading the 16 header bytes brings fewer
  int magicBytes;        // leading bytes of "BIN " compared: 3 ("BIN", byte 3 free) or 4
  bool rateCodeUpTo3;    // codes above 3 refused; otherwise the code's two low bits give the rate
  bool wholePages;       // data length a multiple of 256, 0 included
};

const SoundFileChecks& ChecksOf(SoundReader reader);

// True when a file of that length whose first 16 bytes are header passes the
// reader's checks. header is only looked at when length >= 16.
bool SoundFileAccepted(SoundReader reader, int64_t length, const unsigned char* header);

// The notice a reader shows for a file it refuses. rowPath is the row's path
// text (UTF-8), which the list import and the download name in theirs.
std::string SoundRefusalNotice(SoundReader reader, std::string_view rowPath);

struct SoundFileInfo {
  int64_t length = 0;     // whole file
  int64_t dataBytes = 0;  // length - 16
  uint8_t rateCode = 0;   // header byte 4, as stored
};

// Reads an open sound file's header the way every reader does (length from
// the end, back to the start, the first 16 bytes) and applies the reader's
// checks. True when it passes; info is filled either way (a header the file
// lacks reads as zeros). The position is left after the header.
bool CheckSoundFile(int handle, SoundReader reader, SoundFileInfo& info);
