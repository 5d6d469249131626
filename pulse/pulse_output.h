#pragma once
// The audio-output seam on PulseAudio's client library (PipeWire desktops
// serve the same protocol). One playback stream on the server's default sink
// (PULSE_SINK or the server's choice), driven by a threaded main loop whose
// thread makes every done report.
//
// A buffer counts as done once the server has taken its last byte and the
// sink's latency has passed since, that is when it has been heard: the end of
// a preview is not cut short when the stream goes away.
#include <deque>

#include "preview/audio_output.h"

struct pa_context;
struct pa_defer_event;
struct pa_mainloop_api;
struct pa_stream;
struct pa_threaded_mainloop;
struct pa_time_event;

class PulseOutput final : public AudioOutput {
 public:
  PulseOutput() = default;
  ~PulseOutput() override;
  PulseOutput(const PulseOutput&) = delete;
  PulseOutput& operator=(const PulseOutput&) = delete;

  int DeviceCount() override;
  bool Open(const AudioFormat& format, AudioDoneProc done) override;
  void Queue(AudioBuffer* buffer) override;
  void Reset() override;
  void Close() override;

 private:
  struct Pending {
    AudioBuffer* buffer;
    int64_t end;          // stream byte index just past the buffer
    bool taken = false;   // the server has read up to end
    uint64_t due = 0;     // when it has been heard (main-loop clock, µs)
  };

  bool StreamGood() const;
  void Poll();
  void MarkTaken(int64_t readIndex, uint64_t sinkLatencyUs);
  void ReportDue();
  void HandBack();
  template <typename Pred>
  bool WaitFor(Pred ready, uint64_t timeoutUs);
  void Teardown();

  static void OnContextState(pa_context* context, void* self);
  static void OnStreamState(pa_stream* stream, void* self);
  static void OnTick(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);
  static void OnTiming(pa_stream* stream, int success, void* self);
  static void OnHandBack(pa_mainloop_api* api, pa_defer_event* event, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_time_event* tick_ = nullptr;
  pa_defer_event* handBack_ = nullptr;
  AudioDoneProc done_ = nullptr;
  std::deque<Pending> pending_;        // queued, not yet reported, in order
  std::deque<AudioBuffer*> returned_;  // handed back by Reset, to report
  int64_t written_ = 0;                // stream byte index of the next write
  bool timingBusy_ = false;
};
