#pragma once
// Small fixtures for the sound and list tests: WAV files and sound files
// built byte by byte, a tiny file system that fills up, and external tools.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A tmpfs of a few kilobytes mounted over an existing folder, so writes into
// it run out of space for real. Needs the right to mount (root); without it
// the test is skipped with the reason.
class TinyDisk {
 public:
  explicit TinyDisk(std::string folder, const char* size = "size=64k") : folder_(std::move(folder)) {
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, size) == 0) mounted_ = true;
    else error_ = std::strerror(errno);
  }
  ~TinyDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  TinyDisk(const TinyDisk&) = delete;
  TinyDisk& operator=(const TinyDisk&) = delete;
  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string error_;
};

#define SKIP_UNLESS_MOUNTED(disk) \
  if (!(disk).Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (" << (disk).Error() << ")"

// Output of a shell command, or nullopt when it failed.
inline std::optional<std::string> RunTool(const std::string& command) {
  FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  std::array<char, 256> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  return ::pclose(p) == 0 ? std::optional(out) : std::nullopt;
}

// Skips a test that needs a standard tool when the tool is missing, except
// in CI, where scripts/deps installs it and its absence is a failure.
#define REQUIRE_TOOL(name)                                                                    \
  if (!sound_fixture::RunTool("command -v " name)) {                                            \
    if (std::getenv("CI")) FAIL() << name " is not installed (scripts/deps --test installs it)"; \
    GTEST_SKIP() << name " is not installed";                                                \
  }

}  // namespace sound_fixture
