#pragma once
// What the preview's tests share: a scripted audio output that reports each
// buffer only when the test says so, and the real sound server (started when
// none answers), a private null sink at a chosen rate and a recorder of its
// monitor.
#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "preview/audio_output.h"
#include "pulse/audio_output.h"
#include "sound/adpcm.h"

// ---------------------------------------------------------------------------
// Scripted output: buffers stay queued until Finish() reports them.

class ScriptedAudioOutput : public AudioOutput {
 public:
  ScriptedAudioOutput() { SetAudioOutput(this); }
  ~ScriptedAudioOutput() override { SetAudioOutput(nullptr); }

  int devices = 1;          // what DeviceCount answers
  bool refuseOpen = false;  // Open fails
  bool open = false;
  AudioFormat format;       // of the last Open
  std::vector<uint32_t> lengths;  // length of every buffer queued, in order
  std::string heard;              // bytes of every buffer that finished playing, in order
  std::vector<std::string> calls; // "open", "reset", "close"
  int touched = 0;                // buffers changed while the output held them

  int Queued() const { return static_cast<int>(queue_.size()); }

  int DeviceCount() override { return devices; }
  bool Open(const AudioFormat& f, AudioDoneProc done) override {
    calls.push_back("open");
    if (refuseOpen) return false;
    EXPECT_FALSE(open) << "opened twice";
    open = true;
    format = f;
    done_ = done;
    return true;
  }
  void Queue(AudioBuffer* buffer) override {
    EXPECT_TRUE(open) << "queued on a closed output";
    lengths.push_back(buffer->Length);
    queue_.push_back({buffer, Bytes(buffer)});
  }
  void Reset() override {
    calls.push_back("reset");
    while (!queue_.empty()) Report(false);
  }
  void Close() override {
    calls.push_back("close");
    while (!queue_.empty()) Report(false);
    open = false;
  }
  // The oldest n queued buffers finish playing (on a closed output, nothing
  // is queued and nothing happens).
  void Finish(int n = 1) {
    for (int i = 0; i < n && !queue_.empty(); ++i) Report(true);
  }

 private:
  struct Held {
    AudioBuffer* buffer;
    std::string bytes;  // as queued
  };
  static std::string Bytes(const AudioBuffer* b) { return std::string(reinterpret_cast<char*>(b->Data), b->Length); }
  void Report(bool played) {
    Held held = queue_.front();
    queue_.pop_front();
    if (Bytes(held.buffer) != held.bytes) ++touched;
    if (played) heard += held.bytes;
    done_(held.buffer);
  }
  std::deque<Held> queue_;
  AudioDoneProc done_ = nullptr;
};

// ---------------------------------------------------------------------------
// Sound files and what the decoder makes of them.

inline std::string SoundFileBytes(unsigned char rateCode, const std::string& data, char fourth = ' ') {
  std::string header = {'B', 'I', 'N', fourth, static_cast<char>(rateCode)};
  header.resize(16, '\0');
  return header + data;
}

// Encoded bytes of a tone that sweeps and swells, like speech more than silence.
inline std::string EncodedTone(int dataBytes, uint32_t rate) {
  AdpcmCodecState codec;
  std::string data;
  double phase = 0;
  for (int i = 0; i < dataBytes; ++i) {
    unsigned char byte = 0;
    for (int half = 0; half < 2; ++half) {
      const int n = 2 * i + half;
      const double hz = 200 + 1800.0 * n / (2.0 * dataBytes);
      phase += 2 * 3.14159265358979 * hz / rate;
      const double level = 4000 + 20000.0 * (n % 4000) / 4000;
      const uint8_t code = AdpcmEncode(codec, static_cast<int16_t>(level * std::sin(phase)));
      byte |= static_cast<unsigned char>(code << (4 * half));
    }
    data.push_back(static_cast<char>(byte));
  }
  return data;
}

// The samples the decoder makes of encoded bytes, low nibble first.
inline std::vector<int16_t> DecodedSamples(const std::string& data) {
  AdpcmCodecState codec;
  std::vector<int16_t> samples;
  for (unsigned char byte : data) {
    samples.push_back(AdpcmDecode(codec, byte & 0x0F));
    samples.push_back(AdpcmDecode(codec, byte >> 4));
  }
  return samples;
}

inline std::string PcmBytes(const std::vector<int16_t>& samples) {
  std::string bytes;
  for (int16_t s : samples) {
    bytes.push_back(static_cast<char>(static_cast<uint16_t>(s) & 0xFF));
    bytes.push_back(static_cast<char>(static_cast<uint16_t>(s) >> 8));
  }
  return bytes;
}

// ---------------------------------------------------------------------------
// The real sound server.

inline bool SoundServerAnswers() { return std::system("pactl info >/dev/null 2>&1") == 0; }

inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// Empty when a server answers (started through scripts/sound-server if
// need be), else why not.
inline std::string EnsureSoundServer() {
  if (SoundServerAnswers()) return {};
  std::string source = __FILE__;
  source = source.substr(0, source.rfind("/tests/"));
  const std::string script = source + "/scripts/sound-server";
  if (access(script.c_str(), X_OK) != 0) return "no sound server answers and " + script + " is missing";
  if (std::system((script + " start >/dev/null 2>&1").c_str()) != 0 || !SoundServerAnswers())
    return "no sound server answers and " + script + " could not start one (pulseaudio installed?)";
  return {};
}

// In CI the real server is part of the run: its absence is a failure there,
// a skip elsewhere.
#define ORVEL_NEED_SOUND_SERVER()                      \
  do {                                                 \
    const std::string why = EnsureSoundServer();       \
    if (!why.empty()) {                                \
      if (InCi()) FAIL() << why;                       \
      GTEST_SKIP() << why;                             \
    }                                                  \
  } while (0)

// Runs a shell command and returns its output.
inline std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char chunk[256];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
    pclose(p);
  }
  return out;
}

// A null sink of its own, 16-bit mono at the given rate, made the default for
// every stream this process opens (PULSE_SINK), so the samples pass through
// the server unchanged and nothing else plays into it.
class NullSink {
 public:
  explicit NullSink(uint32_t rate)
      : name_("orvel_preview_" + std::to_string(getpid()) + "_" + std::to_string(rate)) {
    // Without rewinds: a rewind would take back silence its monitor has
    // already recorded, and the start of the sound would come out zeroed.
    const std::string load = "pactl load-module module-null-sink sink_name=" + name_ + " rate=" +
                             std::to_string(rate) + " channels=1 format=s16le";
    std::string index = Shell(load + " norewinds=1 2>/dev/null");
    if (index.empty()) index = Shell(load + " 2>/dev/null");  // servers without the option
    module_ = std::atoi(index.c_str());
    loaded_ = !index.empty() && index[0] >= '0' && index[0] <= '9';
    if (const char* old = std::getenv("PULSE_SINK")) oldSink_ = old;
    setenv("PULSE_SINK", name_.c_str(), 1);
  }
  ~NullSink() {
    if (oldSink_.empty())
      unsetenv("PULSE_SINK");
    else
      setenv("PULSE_SINK", oldSink_.c_str(), 1);
    if (loaded_) Shell("pactl unload-module " + std::to_string(module_) + " 2>/dev/null");
  }
  bool loaded() const { return loaded_; }
  std::string monitor() const { return name_ + ".monitor"; }

 private:
  std::string name_;
  std::string oldSink_;
  int module_ = -1;
  bool loaded_ = false;
};

// Records a source as 16-bit mono at a rate, on its own thread, until Stop.
class Recorder {
 public:
  Recorder(const std::string& source, uint32_t rate) {
    const pa_sample_spec sampleSpec{PA_SAMPLE_S16LE, rate, 1};
    pa_buffer_attr attr{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                        static_cast<uint32_t>(-1), static_cast<uint32_t>(pa_usec_to_bytes(20000, &sampleSpec))};
    int error = 0;
    simple_ = pa_simple_new(nullptr, "orvel-test", PA_STREAM_RECORD, source.c_str(), "monitor", &sampleSpec, nullptr,
                            &attr, &error);
    if (!simple_) return;
    chunk_ = pa_usec_to_bytes(10000, &sampleSpec);
    thread_ = std::thread([this] {
      std::vector<int16_t> chunk(chunk_ / 2);
      while (!stop_) {
        if (pa_simple_read(simple_, chunk.data(), chunk_, nullptr) < 0) break;
        got_ += chunk.size();
        samples_.insert(samples_.end(), chunk.begin(), chunk.end());
      }
    });
  }
  ~Recorder() {
    Stop();
    if (simple_) pa_simple_free(simple_);
  }
  bool recording() const { return simple_ != nullptr; }
  size_t got() const { return got_; }
  // Stops and returns everything recorded.
  std::vector<int16_t> Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return samples_;
  }

 private:
  pa_simple* simple_ = nullptr;
  size_t chunk_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> got_{0};
  std::vector<int16_t> samples_;
};

// Where `want` lies within `got`, found by the first non-zero sample of each;
// -1 when it cannot lie there.
inline long AlignSamples(const std::vector<int16_t>& got, const std::vector<int16_t>& want) {
  size_t w = 0, g = 0;
  while (w < want.size() && want[w] == 0) ++w;
  while (g < got.size() && got[g] == 0) ++g;
  if (w == want.size() || g == got.size() || g < w) return -1;
  return static_cast<long>(g - w);
}
