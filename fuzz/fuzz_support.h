#pragma once
// What the fuzz targets share: a breach report that libFuzzer counts as a
// crash, files held in memory that the file routines open by path, output
// files on the disk, a plain restatement of the codec to hold the fast one
// against, and a UTF-8 check.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// An invariant that does not hold: say which and stop, so that libFuzzer
// keeps the input as a crash.
#define FUZZ_REQUIRE(cond)                                                           \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      std::fprintf(stderr, "invariant broken at %s:%d: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

// A file the code under test makes: a real file in a folder of its own on
// the disk, since a file is made beside its place and renamed over it.
class OutputFile {
 public:
  explicit OutputFile(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    folder_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvel-fuzz-out-XXXXXX";
    FUZZ_REQUIRE(::mkdtemp(folder_.data()) != nullptr);
    path_ = folder_ + "/" + name;
  }
  ~OutputFile() {
    ::unlink(path_.c_str());
    ::rmdir(folder_.c_str());
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::string Bytes() const {
    std::string out;
    std::FILE* f = std::fopen(path_.c_str(), "rb");
    FUZZ_REQUIRE(f != nullptr);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
    return out;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string folder_, path_;
};

// A file that lives in memory and is opened again by path through
// /proc/self/fd, so that FileOpen, FileSeek and FileRead see a real file.
class MemFile {
 public:
  explicit MemFile(const char* name) : fd_(::memfd_create(name, 0)) {
    FUZZ_REQUIRE(fd_ >= 0);
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemFile() { ::close(fd_); }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;

  void Set(const uint8_t* data, std::size_t size) {
    FUZZ_REQUIRE(::ftruncate(fd_, 0) == 0);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      FUZZ_REQUIRE(n > 0);
      done += static_cast<std::size_t>(n);
    }
  }
  std::string Bytes() const {
    std::string out;
    char buf[4096];
    for (off_t at = 0;; at += static_cast<off_t>(sizeof buf)) {
      const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
      FUZZ_REQUIRE(n >= 0);
      out.append(buf, static_cast<std::size_t>(n));
      if (n < static_cast<ssize_t>(sizeof buf)) return out;
    }
  }
  const std::string& Path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

// The codec as the module defines it, one comparison after the other: the
// fast forms must give exactly these codes, samples and states.
namespace plain {

inline constexpr int kSteps[84] = {
    3,    5,    7,    9,    11,   13,   15,   17,   19,   21,   23,   25,   27,   29,   31,   33,   35,
    37,   39,   41,   43,   45,   47,   49,   51,   53,   55,   57,   59,   61,   63,   65,   67,   70,
    77,   84,   93,   102,  112,  124,  136,  150,  165,  181,  199,  219,  241,  265,  291,  321,  353,
    388,  427,  469,  516,  568,  625,  687,  756,  832,  915,  1006, 1107, 1218, 1339, 1473, 1621, 1783,
    1961, 2157, 2373, 2610, 2871, 3158, 3474, 3821, 4203, 4624, 5086, 5595, 6154, 6769, 7446, 8191};
inline constexpr int kIndexAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

struct State {
  int index = 0;      // 0..83
  int predictor = 0;  // -8192..8191
};

inline void Update(State& s, int code, int diff) {
  s.predictor += (code & 8) ? -diff : diff;
  if (s.predictor > 8191) s.predictor = 8191;
  if (s.predictor < -8192) s.predictor = -8192;
  s.index += kIndexAdjust[code & 7];
  if (s.index < 0) s.index = 0;
  if (s.index > 83) s.index = 83;
}

inline int Encode(State& s, int16_t sample) {
  const int x = sample / 4;  // toward zero
  int step = kSteps[s.index];
  int d = x - s.predictor;
  int code = 0;
  if (d < 0) {
    code = 8;
    d = -d;
  }
  int diff = step >> 3;
  if (d >= step) {
    code |= 4;
    d -= step;
    diff += step;
  }
  step >>= 1;
  if (d >= step) {
    code |= 2;
    d -= step;
    diff += step;
  }
  step >>= 1;
  if (d >= step) {
    code |= 1;
    diff += step;
  }
  Update(s, code, diff);
  return code;
}

inline int16_t Decode(State& s, int code) {
  const int step = kSteps[s.index];
  int diff = step >> 3;
  if (code & 4) diff += step;
  if (code & 2) diff += step >> 1;
  if (code & 1) diff += step >> 2;
  Update(s, code, diff);
  return static_cast<int16_t>(s.predictor * 4);
}

}  // namespace plain

// True when s is well-formed UTF-8 (no overlongs, no surrogates).
inline bool ValidUtf8(std::string_view s) {
  std::size_t i = 0;
  const auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const auto tail = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  while (i < s.size()) {
    const unsigned c = b(i);
    std::size_t n = 0;
    if (c < 0x80) n = 1;
    else if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) n = 3;
    else if (c >= 0xF0 && c <= 0xF4) n = 4;
    else return false;
    for (std::size_t k = 1; k < n; ++k)
      if (!tail(i + k)) return false;
    if (n == 3 && ((c == 0xE0 && b(i + 1) < 0xA0) || (c == 0xED && b(i + 1) > 0x9F))) return false;
    if (n == 4 && ((c == 0xF0 && b(i + 1) < 0x90) || (c == 0xF4 && b(i + 1) > 0x8F))) return false;
    i += n;
  }
  return true;
}
