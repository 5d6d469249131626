#include "sound/wav_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "files/app_dir.h"
#include "files/file_routines.h"
#include "files/io_buffer.h"
#include "sound/sound_file.h"

namespace {

constexpr int kChunkHeaderSize = 8;
constexpr uint32_t kFmtFieldsUsed = 14;  // format tag .. block align

uint16_t U16At(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32At(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void PutU16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void PutU32(unsigned char* p, uint32_t v) {
  PutU16(p, v);
  PutU16(p + 2, v >> 16);
}

struct Chunk {
  char id[4];
  uint32_t size;  // declared body size
  int64_t body;   // file position of the body
  // Where the next chunk starts: a body of odd size is followed by a pad byte.
  int64_t End() const { return body + size + (size & 1); }
  bool Is(const char* name) const { return std::memcmp(id, name, 4) == 0; }
};

// readAt(position, count) gives the count bytes at that position, or nullptr
// when the file does not hold them all.
template <typename ReadAt>
class ChunkWalk {
 public:
  ChunkWalk(int64_t length, ReadAt readAt) : length_(length), readAt_(readAt) {}

  // The chunk header at pos; false when fewer than 8 bytes are left for it.
  bool HeaderAt(int64_t pos, Chunk& c) {
    if (length_ - pos < kChunkHeaderSize) return false;
    const unsigned char* h = readAt_(pos, kChunkHeaderSize);
    if (!h) return false;
    std::memcpy(c.id, h, 4);
    c.size = U32At(h + 4);
    c.body = pos + kChunkHeaderSize;
    return true;
  }
  // A chunk the walk passes over must leave room for the next header after it.
  bool Overruns(const Chunk& c) const {
    const int64_t left = length_ - c.body;
    return static_cast<int64_t>(c.size) + (c.size & 1) + kChunkHeaderSize > left;
  }
  const unsigned char* Read(int64_t pos, int count) { return readAt_(pos, count); }

 private:
  int64_t length_;
  ReadAt readAt_;
};

template <typename ReadAt>
WavRefusal Check(int64_t length, ReadAt readAt, WavAudio& audio) {
  if (length < kWavMinLength) return WavRefusal::TooSmall;
  ChunkWalk walk(length, readAt);
  const unsigned char* riff = walk.Read(0, 12);
  if (!riff || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return WavRefusal::NotWav;

  Chunk c{};
  int64_t pos = 12;
  for (;;) {
    if (!walk.HeaderAt(pos, c) || walk.Overruns(c)) return WavRefusal::NotWav;
    if (c.Is("fmt ")) break;
    pos = c.End();
  }
  // Only the first 14 bytes of the format body are used; a longer body is
  // passed over, a shorter one lacks fields and is refused before reading.
  if (c.size < kFmtFieldsUsed) return WavRefusal::NotWav;
  const unsigned char* fmt = walk.Read(c.body, kFmtFieldsUsed);
  if (!fmt) return WavRefusal::NotWav;
  const uint16_t tag = U16At(fmt), channels = U16At(fmt + 2), blockAlign = U16At(fmt + 12);
  const uint32_t rate = U32At(fmt + 4);
  if (tag != 1) return WavRefusal::NotPcm;
  if (channels != 1) return WavRefusal::NotMono;
  const int rateCode = RateCodeOfWavRate(rate);
  if (rateCode < 0) return WavRefusal::UnsupportedRate;
  if (blockAlign != 2) return WavRefusal::Not16Bit;

  pos = c.End();
  for (;;) {
    if (!walk.HeaderAt(pos, c)) return WavRefusal::NotWav;
    if (c.Is("data")) break;
    if (walk.Overruns(c)) return WavRefusal::NotWav;
    pos = c.End();
  }
  // Unsigned: a writer that streams (ffmpeg or sox into a pipe) cannot know
  // the length and declares 0xFFFFFFFF, which the rule below cuts to the file.
  const int64_t declared = c.size;
  if (declared - declared % 4 < kWavMinAudio) return WavRefusal::TooLittleAudio;
  // Never encode bytes the file does not hold: a "data" chunk that claims
  // more than is there ends at the end of the file.
  const int64_t inFile = length - c.body;
  const int64_t bytes = std::min<int64_t>(declared, inFile) / 4 * 4;
  if (bytes < kWavMinAudio) return WavRefusal::TooLittleAudio;

  audio.rate = rate;
  audio.rateCode = static_cast<uint8_t>(rateCode);
  audio.offset = c.body;
  audio.bytes = bytes;
  return WavRefusal::None;
}

}  // namespace

const char* WavRefusalNotice(WavRefusal refusal) {
  switch (refusal) {
    case WavRefusal::None: return "";
    case WavRefusal::TooSmall: return "WAV文件太小，至少100字节！";
    case WavRefusal::NotWav: return "不是有效的WAV文件！";
    case WavRefusal::NotPcm: return "不是PCM格式的WAV文件！";
    case WavRefusal::NotMono: return "不是单声道的WAV文件！";
    case WavRefusal::UnsupportedRate: return "不支持的采样频率！";
    case WavRefusal::Not16Bit: return "不是16bit的采样数据！";
    case WavRefusal::TooLittleAudio: return "音频数据不能低于100个字节！";
  }
  return "";
}

WavRefusal CheckWavBytes(std::span<const unsigned char> file, WavAudio& audio) {
  const auto size = static_cast<int64_t>(file.size());
  return Check(size, [&](int64_t pos, int count) -> const unsigned char* {
    return pos >= 0 && pos + count <= size ? file.data() + pos : nullptr;
  }, audio);
}

WavRefusal CheckWavFile(int handle, WavAudio& audio) {
  const int64_t length = FileSeek(handle, 0, 2);
  return Check(length, [&](int64_t pos, int count) -> const unsigned char* {
    if (FileSeek(handle, pos, 0) != pos) return nullptr;
    return FileRead(handle, IoBuffer, count) == count ? IoBuffer : nullptr;
  }, audio);
}

void MakeWavHeader(uint32_t dataBytes, uint32_t rate, unsigned char header[kWavHeaderSize]) {
  std::memcpy(header, "RIFF", 4);
  PutU32(header + 4, dataBytes + 36);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  PutU32(header + 16, 16);
  PutU16(header + 20, 1);  // PCM
  PutU16(header + 22, 1);  // mono
  PutU32(header + 24, rate);
  PutU32(header + 28, 2 * rate);
  PutU16(header + 32, 2);
  PutU16(header + 34, 16);
  std::memcpy(header + 36, "data", 4);
  PutU32(header + 40, dataBytes);
}

std::string WavBaseName(std::string_view chosenPath) {
  // "\" ends a folder only where the system takes it for one (Windows).
  const bool backslash = std::filesystem::path::preferred_separator == '\\';
  const std::size_t slash = chosenPath.find_last_of(backslash ? "/\\" : "/");
  const std::string_view name = slash == std::string_view::npos ? chosenPath : chosenPath.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::string ImportedRowPath(std::string_view baseName) { return "download\\" + std::string(baseName) + ".bin"; }

std::string ExportedWavPath(std::string_view soundPath) {
  // Only a ".bin" name loses its last three characters: any other would lose
  // part of its own name, or its folder's, and land outside that folder.
  if (!EndsWithAnyCase(soundPath, ".bin")) return std::string(soundPath) + ".wav";
  return std::string(soundPath.substr(0, soundPath.size() - 3)) + "wav";
}
