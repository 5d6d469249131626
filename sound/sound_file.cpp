#include "sound/sound_file.h"

#include <cstdint>
#include <cstring>
#include <iterator>

#include "files/file_routines.h"

namespace {

constexpr unsigned char kMagic[4] = {'B', 'I', 'N', ' '};

constexpr int64_t kAnyDataBytes = INT64_MAX;

// Reader x check. The rows differ on purpose: each reader has always
// accepted what it accepts here, and files made for one must keep working
// with it.
constexpr SoundFileChecks kChecks[] = {
    /* ListImport */ {16, kAnyDataBytes, false, 3, true, false},
    // The preview counts the data left in 32 bits and plays from 4 data bytes.
    /* Preview    */ {20, INT32_MAX, true, 3, true, false},
    /* Download   */ {0, kAnyDataBytes, true, 3, true, true},  // a file under 16 bytes fails the page check
    /* WavExport  */ {17, kAnyDataBytes, false, 4, false, false},
};

}  // namespace

int RateCodeOfWavRate(uint32_t rate) {
  if (rate == 12000) return 2;  // stored as 11025 Hz
  for (int code = 0; code < static_cast<int>(std::size(kRateOfCode)); ++code)
    if (static_cast<uint32_t>(kRateOfCode[code]) == rate) return code;
  return -1;
}

void MakeSoundHeader(uint8_t rateCode, unsigned char header[kSoundHeaderSize]) {
  std::memset(header, 0, kSoundHeaderSize);
  std::memcpy(header, kMagic, sizeof kMagic);
  header[4] = rateCode;
}

const SoundFileChecks& ChecksOf(SoundReader reader) { return kChecks[static_cast<int>(reader)]; }

bool SoundFileAccepted(SoundReader reader, int64_t length, const unsigned char* header) {
  const SoundFileChecks& c = ChecksOf(reader);
  if (length < c.minLength) return false;
  // Every reader needs the header itself; below 16 bytes there is none.
  if (length < kSoundHeaderSize) return false;
  if (length - kSoundHeaderSize > c.maxDataBytes) return false;
  if (std::memcmp(header, kMagic, static_cast<std::size_t>(c.magicBytes)) != 0) return false;
  if (c.rateCodeUpTo3 && header[4] > 3) return false;
  if (c.wholePages && (length - kSoundHeaderSize) % kSoundPageSize != 0) return false;
  return true;
}

std::string SoundRefusalNotice(SoundReader reader, std::string_view rowPath) {
  switch (reader) {
    case SoundReader::ListImport: return "导入文件 " + std::string(rowPath) + " 失败！";
    case SoundReader::Preview: return "无效的音频文件！";
    case SoundReader::Download: return std::string(rowPath) + " 不是有效的音频文件，终止下载！";
    case SoundReader::WavExport: return "非法的BIN文件，终止转换！";
  }
  return {};
}

bool CheckSoundFile(int handle, SoundReader reader, SoundFileInfo& info) {
  info.length = FileSeek(handle, 0, 2);
  FileSeek(handle, 0, 0);
  unsigned char header[kSoundHeaderSize] = {};
  const int got = FileRead(handle, header, kSoundHeaderSize);
  info.dataBytes = info.length - kSoundHeaderSize;
  info.rateCode = header[4];
  if (ChecksOf(reader).wholeHeaderRead && got != kSoundHeaderSize) return false;
  return info.length >= 0 && SoundFileAccepted(reader, info.length, header);
}
