#pragma once
// Fixtures for the sound and list tests on Linux: the byte-built files of
// sound_bytes.h, a tiny file system that fills up, and external tools.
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

#include "tests/sound_bytes.h"

namespace sound_fixture {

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
