// The audio-output layer on a real sound server, and the decoding of a file
// into preview buffers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "files/file_routines.h"
#include "preview/wave_buffers.h"
#include "pulse/pulse_output.h"
#include "tests/preview_support.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every done report, with the thread that made it.
struct Reports {
  // Guards both lists: OnDone fills them on the output's thread while the test reads them on its
  // own.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<AudioBuffer*> buffers;
  std::vector<std::thread::id> threads;

  void Clear() {
    std::lock_guard lock(mutex);
    buffers.clear();
    threads.clear();
  }
  size_t Count() {
    std::lock_guard lock(mutex);
    return buffers.size();
  }
  // The predicate is checked before the first wait, so reports that came in before the call count
  // too. More than count also satisfies it; false means the limit passed.
  bool WaitFor(size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return buffers.size() >= count; });
  }
};
Reports gReports;

// Both lists grow under one lock, so entry i of threads belongs to entry i of buffers.
void OnDone(AudioBuffer* buffer) {
  std::lock_guard lock(gReports.mutex);
  gReports.buffers.push_back(buffer);
  gReports.threads.push_back(std::this_thread::get_id());
  gReports.changed.notify_all();
}

// A buffer holding samples of a tone, or nothing.
struct ToneBuffer {
  // Each encoded byte decodes to two 16-bit samples: 2048 samples come from 1024 encoded bytes and
  // fill 4096 PCM bytes. An odd count is rounded down by the division.
  explicit ToneBuffer(int samples) : bytes(PcmBytes(DecodedSamples(EncodedTone(samples / 2, 16000)))) {
    // The buffer points into bytes, so a ToneBuffer must stay alive and in place until the output
    // has reported it.
    buffer = {reinterpret_cast<unsigned char*>(bytes.data()), static_cast<uint32_t>(bytes.size())};
  }
  std::string bytes;
  AudioBuffer buffer;
};

class PulseOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVEL_NEED_SOUND_SERVER();
    sink = std::make_unique<NullSink>(16000);
    ASSERT_TRUE(sink->loaded());
    // A listener on the monitor keeps the idle sink from rendering seconds
    // ahead, so the sound starts at once.
    listener = std::make_unique<Recorder>(sink->monitor(), 16000);
    gReports.Clear();
  }
  std::unique_ptr<NullSink> sink;
  std::unique_ptr<Recorder> listener;
  // Declared last and so destroyed first, while the sink and the listener still exist.
  PulseOutput output;
};

TEST(PulseOutputNoServer, CountsNoDeviceAndRefusesToOpen) {
  const char* old = std::getenv("PULSE_SERVER");
  // Copied, because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/orvel/native", 1);
  PulseOutput output;
  EXPECT_EQ(output.DeviceCount(), 0);
  EXPECT_FALSE(output.Open({16000, 1}, OnDone));
  output.Close();
  // A variable that was not set before is removed again, not left behind as an empty string.
  if (old)
    setenv("PULSE_SERVER", saved.c_str(), 1);
  else
    unsetenv("PULSE_SERVER");
}

TEST_F(PulseOutputTest, CountsTheSinks) { EXPECT_GE(output.DeviceCount(), 1); }

TEST_F(PulseOutputTest, ReportsEveryBufferOnceInOrderOnceHeardFromItsOwnThread) {
  ToneBuffer full(2048), tiny(4);
  AudioBuffer empty1, empty2;
  ASSERT_TRUE(output.Open({16000, 1}, OnDone));
  const auto start = Clock::now();
  for (AudioBuffer* b : {&full.buffer, &empty1, &tiny.buffer, &empty2}) output.Queue(b);
  ASSERT_TRUE(gReports.WaitFor(4));
  const auto elapsed = Clock::now() - start;
  // Leaves time for a wrong second report to arrive before the exact comparison below.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  output.Close();

  std::lock_guard lock(gReports.mutex);
  EXPECT_EQ(gReports.buffers, (std::vector<AudioBuffer*>{&full.buffer, &empty1, &tiny.buffer, &empty2}));
  for (std::thread::id id : gReports.threads) EXPECT_NE(id, std::this_thread::get_id());
  // 2052 samples last 128 ms; reported at the server's pace, not at once.
  EXPECT_GE(elapsed, std::chrono::milliseconds(64));
}

TEST_F(PulseOutputTest, ResetHandsBackEveryBufferBeforeReturningAndStaysUsable) {
  std::vector<std::unique_ptr<ToneBuffer>> queued;
  ASSERT_TRUE(output.Open({16000, 1}, OnDone));
  for (int i = 0; i < 8; ++i) {  // a second of sound
    queued.push_back(std::make_unique<ToneBuffer>(2048));
    output.Queue(&queued.back()->buffer);
  }
  output.Reset();
  {
    // The inner block frees the mutex before WaitFor below, which locks it itself.
    std::lock_guard lock(gReports.mutex);
    // Nothing waits here: all eight must be in the list by the time Reset returns. The assertion
    // also keeps the loop within the list.
    ASSERT_EQ(gReports.buffers.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(gReports.buffers[i], &queued[i]->buffer) << i;
  }

  ToneBuffer after(4);
  output.Queue(&after.buffer);
  ASSERT_TRUE(gReports.WaitFor(9));
  EXPECT_EQ(gReports.buffers.back(), &after.buffer);

  ToneBuffer left(2048);
  output.Queue(&left.buffer);
  output.Close();
  EXPECT_EQ(gReports.Count(), 10u) << "Close hands back what is still queued";
  // Longer than the 128 ms the last buffer would have played, so a late report would show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(gReports.Count(), 10u) << "nothing is reported after Close";
}

// A file that lost bytes under a running preview: what it still holds is
// decoded, the rest plays as silence.
TEST(FillWaveBuffer, DecodesLowNibbleFirstAndSilencesBytesTheFileLacks) {
  TempDir dir;
  const std::string data = EncodedTone(6, 8000);
  WriteFileBytes(dir / "short.bin", data);
  PreviewHandle = FileOpen(dir / "short.bin", 0);
  ASSERT_NE(PreviewHandle, -1);
  unsigned char pcm[40];
  // A fill that is not silence, so any byte left unwritten fails the comparison.
  std::memset(pcm, 0x55, sizeof pcm);
  AdpcmCodecState codec;
  // The count is in encoded bytes: ten are asked for and the file has six, so 24 PCM bytes carry
  // sound and the last 16 are zero.
  FillWaveBuffer(codec, pcm, 10);
  FileClose(PreviewHandle);
  PreviewHandle = -1;

  const std::string want = PcmBytes(DecodedSamples(data)) + std::string(16, '\0');
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pcm), sizeof pcm), want);
}

}  // namespace
