// What a module streams after an upload command, taken as the upload takes
// it: ReceivePage for directory pages 0..15, the directory read back, then
// the data pages in one ascending run, which UploadPages hands out entry by
// entry (the directory in any order: the bytes decide). The bytes come in
// chunks with pauses between them, the way a serial line delivers them.
//
// Input: byte 0 picks the chunk size, byte 1 the pauses (low four bits:
// empty reads before a paused chunk; high four bits: every how many chunks),
// the rest is the stream.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "link/dir_image.h"
#include "link/frames.h"
#include "link/uart.h"
#include "link/upload_pages.h"

namespace {

constexpr std::size_t kChunkSizes[] = {1, 2, 3, 5, 7, 64, 261, 262, 263, 4096};

struct Schedule {
  std::size_t chunk = 1;
  int period = 1;   // a pause before every period-th chunk
  int pause = 0;    // empty reads in such a pause
  bool Paused(std::size_t chunkIndex) const { return pause > 0 && chunkIndex % period == static_cast<std::size_t>(period - 1); }
};

// The line: hands out the stream chunk by chunk, an empty read ("nothing
// yet") for each read of a pause, and a failing read once it has run dry,
// as a device that went away.
class StreamSys : public UartSys {
 public:
  StreamSys(const uint8_t* data, std::size_t size, Schedule s) : data_(data), size_(size), s_(s) { Arm(); }
  ssize_t Write(int, const void*, std::size_t count) override { return static_cast<ssize_t>(count); }
  ssize_t Read(int, void* out, std::size_t count) override {
    if (pauseLeft_ > 0) {
      --pauseLeft_;
      errno = EAGAIN;
      return -1;
    }
    if (pos_ >= size_) {
      errno = EIO;
      return -1;
    }
    const std::size_t n = std::min({s_.chunk, count, size_ - pos_});
    std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    ++chunkIndex_;
    Arm();
    return static_cast<ssize_t>(n);
  }
  std::size_t Served() const { return pos_; }

 private:
  void Arm() { pauseLeft_ = s_.Paused(chunkIndex_) ? s_.pause : 0; }
  const uint8_t* data_;
  std::size_t size_;
  Schedule s_;
  std::size_t pos_ = 0;
  std::size_t chunkIndex_ = 0;
  int pauseLeft_ = 0;
};

// The receiving side restated: each byte may take up to ten reads.
class Model {
 public:
  Model(const uint8_t* data, std::size_t size, Schedule s) : data_(data), size_(size), s_(s) {}
  bool Fetch(uint8_t& byte) {
    if (ahead_ == 0) {
      if (pos_ >= size_) return false;
      if (s_.Paused(chunkIndex_) && s_.pause >= kByteFetchTries) return false;
      ahead_ = std::min(s_.chunk, size_ - pos_);
      ++chunkIndex_;
    }
    byte = data_[pos_++];
    --ahead_;
    return true;
  }
  // One page frame of type 0x03 that must carry page. data holds what came.
  bool Page(uint16_t page, uint8_t data[kPageBytes], bool& dataCame) {
    dataCame = false;
    uint8_t head[5];
    for (uint8_t& b : head)
      if (!Fetch(b)) return false;
    if (head[0] != 0x55 || head[1] != 0xAA || head[2] != 0x03 || (head[3] << 8 | head[4]) != page) return false;
    unsigned sum = head[2] + head[3] + head[4];
    for (std::size_t i = 0; i < kPageBytes; ++i) {
      if (!Fetch(data[i])) return false;
      sum += data[i];
    }
    dataCame = true;
    uint8_t check;
    return Fetch(check) && check == static_cast<uint8_t>(sum);
  }
  std::size_t Consumed() const { return pos_; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  Schedule s_;
  std::size_t pos_ = 0;
  std::size_t ahead_ = 0;
  std::size_t chunkIndex_ = 0;
};

// The last used entry, restated: byte 0 of entries 254 down to 0.
int LastUsed(const uint8_t* image) {
  for (int i = 254; i >= 0; --i)
    if (image[8 + 8 * i] != 0xFF) return i;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // A descriptor that reports a hang-up at once, so that waiting on it for
  // bytes never sleeps; the reads themselves come from StreamSys.
  static const int hungUp = [] {
    int p[2];
    FUZZ_REQUIRE(::pipe(p) == 0);
    ::close(p[1]);
    return p[0];
  }();
  if (size < 2) return 0;
  Schedule schedule;
  schedule.chunk = kChunkSizes[data[0] % std::size(kChunkSizes)];
  schedule.pause = data[1] & 0x0F;
  schedule.period = 1 + (data[1] >> 4);
  data += 2;
  size -= 2;

  StreamSys line(data, size, schedule);
  Model model(data, size, schedule);
  SetUartSys(&line);
  // A port over state of the caller's, as the window keeps its port's, so
  // that the descriptor can be put in place of an opened device.
  int handle = ::dup(hungUp);
  FUZZ_REQUIRE(handle >= 0);
  UartSettings saved{}, settings{};
  UartPort port(handle, saved, settings);

  uint8_t want[kPageBytes];
  bool dataCame = false;
  bool ok = true;
  // Directory pages straight into the session's directory image, as the
  // upload receives them.
  uint8_t dirImage[kDirImageBytes];
  std::memset(dirImage, 0xA5, kDirImageBytes);
  uint8_t image[kDirImageBytes];
  std::memset(image, 0xA5, kDirImageBytes);
  for (int p = 0; p < static_cast<int>(kDirPages) && ok; ++p) {
    ok = model.Page(static_cast<uint16_t>(p), image + kPageBytes * p, dataCame);
    FUZZ_REQUIRE(ReceivePage(port, static_cast<uint16_t>(p), dirImage + kPageBytes * p) == ok);
    if (dataCame) FUZZ_REQUIRE(std::memcmp(dirImage + kPageBytes * p, image + kPageBytes * p, kPageBytes) == 0);
  }

  if (ok) {
    const int last = FindLastDirEntry(dirImage);
    FUZZ_REQUIRE(last == LastUsed(dirImage) && last >= -1 && last < kDirEntryLimit);
    UploadPages stream(dirImage);
    FUZZ_REQUIRE(stream.Entries() == last + 1);
    // Every page the stream gave, as the model read it, to check each
    // file's pages against.
    std::map<int, std::array<uint8_t, kPageBytes>> came;
    int asked = static_cast<int>(kDirPages);
    const UploadPages::Receive receive = [&](int page, uint8_t* data) {
      FUZZ_REQUIRE(page == asked++);
      if (page > UINT16_MAX) return false;  // no frame numbers it
      std::memset(data, 0xA5, kPageBytes);
      const bool good = model.Page(static_cast<uint16_t>(page), want, dataCame);
      FUZZ_REQUIRE(ReceivePage(port, static_cast<uint16_t>(page), data) == good);
      if (dataCame) FUZZ_REQUIRE(std::memcmp(data, want, kPageBytes) == 0);
      if (good) std::copy_n(want, kPageBytes, came[page].begin());
      return good;
    };
    // The files in index order, each page where the entry says it lies,
    // whatever order the directory keeps.
    for (int k = 0; k <= last && ok; ++k) {
      const DirEntry e = GetDirEntry(k, dirImage);
      const uint8_t* raw = dirImage + 8 + 8 * k;
      FUZZ_REQUIRE(e.rateCode == raw[0] && e.startPage == (raw[1] << 8 | raw[2]) && e.pageCount == (raw[3] << 8 | raw[4]));
      const UploadPages::Span span = stream.SpanOf(k);
      FUZZ_REQUIRE(span.first == (e.Used() ? e.startPage : 0) && span.count == (e.Used() ? e.pageCount : 0));
      FUZZ_REQUIRE(span.count == 0 || span.first + span.count <= stream.EndPage());
      for (int i = 0; i < span.count && ok; ++i) {
        const int page = span.first + i;
        const uint8_t* got = stream.Page(k, page, receive);
        ok = got != nullptr;
        if (!ok) break;
        if (page < static_cast<int>(kDirPages))
          FUZZ_REQUIRE(std::memcmp(got, dirImage + kPageBytes * page, kPageBytes) == 0);
        else
          FUZZ_REQUIRE(came.count(page) == 1 && std::memcmp(got, came[page].data(), kPageBytes) == 0);
        FUZZ_REQUIRE(stream.NextPage() <= stream.EndPage());
        FUZZ_REQUIRE(stream.KeptPages() <= static_cast<int>(came.size()));
      }
    }
    // A stream read to its end was read no further than the last page any
    // entry takes.
    if (ok) FUZZ_REQUIRE(stream.NextPage() == stream.EndPage());
    // Only a page that did not come is asked for and not counted.
    FUZZ_REQUIRE(asked == stream.NextPage() + (ok ? 0 : 1));
  }
  // With one byte a read, what was taken from the line is exactly what the
  // frames needed: nothing after a wrong head, nothing past a frame.
  if (schedule.chunk == 1) FUZZ_REQUIRE(line.Served() == model.Consumed());
  port.Close();
  SetUartSys(nullptr);
  FUZZ_REQUIRE(handle == -1);
  return 0;
}
