#pragma once
// WAV files and sound files built byte by byte, for the sound and list
// tests on every platform.
#include <cstdint>
#include <optional>
#include <string>

namespace sound_fixture {

inline std::string Le16(uint32_t v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
inline std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

// A chunk: id, declared size (the body's own unless given), body, and the
// pad byte after an odd body.
inline std::string Chunk(const char* id, const std::string& body, std::optional<uint32_t> declared = {}) {
  std::string c = std::string(id, 4) + Le32(declared.value_or(static_cast<uint32_t>(body.size()))) + body;
  if (body.size() % 2) c += '\0';
  return c;
}

inline std::string Fmt(uint32_t rate = 16000, uint16_t tag = 1, uint16_t channels = 1, uint16_t blockAlign = 2,
                       std::size_t bodySize = 16) {
  std::string body = Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * blockAlign) + Le16(blockAlign) +
                     Le16(blockAlign * 8 / channels);
  body.resize(bodySize, '\0');
  return Chunk("fmt ", body);
}

// n bytes of audio with no two neighbours alike, so misplaced bytes show.
inline std::string Audio(std::size_t n) {
  std::string a(n, '\0');
  for (std::size_t i = 0; i < n; ++i) a[i] = static_cast<char>(i % 2 ? (i / 2) % 7 : (i * 37) % 256);
  return a;
}

inline std::string Data(std::size_t n, std::optional<uint32_t> declared = {}) {
  return Chunk("data", Audio(n), declared);
}

inline std::string Riff(const std::string& chunks, const char* form = "WAVE") {
  return "RIFF" + Le32(static_cast<uint32_t>(4 + chunks.size())) + form + chunks;
}

// A sound file: magic, rate code, 11 zero bytes, dataBytes zero bytes.
inline std::string SoundFile(uint8_t rateCode, std::size_t dataBytes, const char* magic = "BIN ") {
  std::string f(16 + dataBytes, '\0');
  f.replace(0, 4, magic, 4);
  f[4] = static_cast<char>(rateCode);
  return f;
}

}  // namespace sound_fixture
