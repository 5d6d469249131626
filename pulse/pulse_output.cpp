#include "pulse/pulse_output.h"

#include <pulse/pulseaudio.h>

namespace {

const char kClientName[] = "ORVEL语音录放模块管理软件";
const char kStreamName[] = "播放试听";

// The loop thread looks at the stream this often: the refill of a buffer
// must come well within the 128 ms a buffer lasts at 16000 Hz.
constexpr pa_usec_t kTickUs = 10 * PA_USEC_PER_MSEC;
// How long a server may take to answer before it counts as absent.
constexpr pa_usec_t kAnswerUs = 5 * PA_USEC_PER_SEC;
// Target fill of the server-side queue. With latency adjustment the server
// splits it between the sink and the stream, so the sink runs some 30 ms
// ahead; every byte of the two preview buffers is still accepted.
constexpr pa_usec_t kTargetLatencyUs = 100 * PA_USEC_PER_MSEC;

bool ContextGood(pa_context* c) { return c && PA_CONTEXT_IS_GOOD(pa_context_get_state(c)); }

// Drops an operation; one that has not finished is cancelled first, so its
// callback can no longer run.
void Release(pa_operation* op) {
  if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
  pa_operation_unref(op);
}

// Counts sinks on a private, non-threaded loop.
struct SinkCount {
  int sinks = 0;
  bool finished = false;
};

void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* count = static_cast<SinkCount*>(userdata);
  if (eol != 0) {
    count->finished = true;
    return;
  }
  if (info) ++count->sinks;
}

// Runs one round of the loop, waking at least every 100 ms.
void Iterate(pa_mainloop* loop) {
  if (pa_mainloop_prepare(loop, 100 * PA_USEC_PER_MSEC) < 0) return;
  if (pa_mainloop_poll(loop) < 0) return;
  pa_mainloop_dispatch(loop);
}

}  // namespace

PulseOutput::~PulseOutput() { Close(); }

int PulseOutput::DeviceCount() {
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return 0;
  SinkCount count;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), kClientName);
  if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0) {
    const pa_usec_t deadline = pa_rtclock_now() + kAnswerUs;
    while (ContextGood(context) && pa_context_get_state(context) != PA_CONTEXT_READY &&
           pa_rtclock_now() < deadline)
      Iterate(loop);
    if (pa_context_get_state(context) == PA_CONTEXT_READY) {
      if (pa_operation* op = pa_context_get_sink_info_list(context, OnSinkInfo, &count)) {
        while (!count.finished && ContextGood(context) && pa_rtclock_now() < deadline) Iterate(loop);
        Release(op);
      }
    }
    pa_context_disconnect(context);
  }
  if (context) pa_context_unref(context);
  pa_mainloop_free(loop);
  return count.finished ? count.sinks : 0;
}

template <typename Pred>
bool PulseOutput::WaitFor(Pred ready, uint64_t timeoutUs) {
  const pa_usec_t deadline = pa_rtclock_now() + timeoutUs;
  while (!ready()) {
    if (pa_rtclock_now() >= deadline) return false;
    pa_threaded_mainloop_wait(loop_);  // the tick wakes us at least every kTickUs
  }
  return true;
}

bool PulseOutput::Open(const AudioFormat& format, AudioDoneProc done) {
  Close();
  const pa_sample_spec sampleSpec{PA_SAMPLE_S16LE, format.Rate, format.Channels};
  if (!pa_sample_spec_valid(&sampleSpec)) return false;

  loop_ = pa_threaded_mainloop_new();
  if (!loop_) return false;
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  context_ = pa_context_new(api, kClientName);
  if (!context_) {
    Teardown();
    return false;
  }
  pa_context_set_state_callback(context_, OnContextState, this);
  pa_threaded_mainloop_lock(loop_);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0 ||
      pa_threaded_mainloop_start(loop_) < 0) {
    pa_threaded_mainloop_unlock(loop_);
    Teardown();
    return false;
  }
  tick_ = pa_context_rttime_new(context_, pa_rtclock_now() + kTickUs, OnTick, this);
  handBack_ = api->defer_new(api, OnHandBack, this);
  api->defer_enable(handBack_, 0);

  bool ok = WaitFor([this] { return !ContextGood(context_) || pa_context_get_state(context_) == PA_CONTEXT_READY; },
                    kAnswerUs) &&
            pa_context_get_state(context_) == PA_CONTEXT_READY;
  if (ok) {
    stream_ = pa_stream_new(context_, kStreamName, &sampleSpec, nullptr);
    ok = stream_ != nullptr;
  }
  if (ok) {
    pa_stream_set_state_callback(stream_, OnStreamState, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatencyUs, &sampleSpec));
    // Start with the first byte and again after any underrun: a short last
    // buffer must play without waiting for more.
    attr.prebuf = static_cast<uint32_t>(pa_frame_size(&sampleSpec));
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    ok = pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) >= 0 &&
         WaitFor([this] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; }, kAnswerUs) &&
         pa_stream_get_state(stream_) == PA_STREAM_READY;
  }
  done_ = done;
  written_ = 0;
  timingBusy_ = false;
  pa_threaded_mainloop_unlock(loop_);
  if (!ok) Teardown();
  return ok;
}

bool PulseOutput::StreamGood() const { return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY; }

void PulseOutput::Queue(AudioBuffer* buffer) {
  if (!loop_) return;
  pa_threaded_mainloop_lock(loop_);
  bool taken = !StreamGood();
  if (!taken && buffer->Length > 0) {
    // The server copies the bytes, so the buffer is free again as soon as
    // it is reported; until then the caller leaves it alone all the same.
    if (pa_stream_write(stream_, buffer->Data, buffer->Length, nullptr, 0, PA_SEEK_RELATIVE) < 0)
      taken = true;
    else
      written_ += buffer->Length;
  }
  // A buffer the server will never play is reported at the next tick, so
  // the preview runs out instead of waiting for ever.
  pending_.push_back({buffer, written_, taken, taken ? pa_rtclock_now() : 0});
  pa_threaded_mainloop_unlock(loop_);
}

void PulseOutput::Reset() {
  if (!loop_) return;
  pa_threaded_mainloop_lock(loop_);
  if (StreamGood()) {
    bool flushed = false;
    if (pa_operation* op = pa_stream_flush(
            stream_, [](pa_stream*, int, void* f) { *static_cast<bool*>(f) = true; }, &flushed)) {
      WaitFor([&] { return flushed || !StreamGood(); }, kAnswerUs);
      Release(op);
    }
    // The flush moved the server's write index back to its read index;
    // later buffers are counted from there.
    bool updated = false;
    if (pa_operation* op = pa_stream_update_timing_info(
            stream_, [](pa_stream*, int, void* u) { *static_cast<bool*>(u) = true; }, &updated)) {
      WaitFor([&] { return updated || !StreamGood(); }, kAnswerUs);
      Release(op);
    }
    const pa_timing_info* info = pa_stream_get_timing_info(stream_);
    if (updated && info && !info->write_index_corrupt) written_ = info->write_index;
  }
  HandBack();
  pa_threaded_mainloop_unlock(loop_);
}

void PulseOutput::Close() {
  if (!loop_) return;
  pa_threaded_mainloop_lock(loop_);
  HandBack();
  pa_threaded_mainloop_unlock(loop_);
  Teardown();
}

// Lock held, caller's thread. The loop thread makes the reports; this waits
// until all are made.
void PulseOutput::HandBack() {
  for (const Pending& p : pending_) returned_.push_back(p.buffer);
  pending_.clear();
  if (returned_.empty()) return;
  if (pa_threaded_mainloop_in_thread(loop_) || !handBack_) {
    OnHandBack(nullptr, nullptr, this);
    return;
  }
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  api->defer_enable(handBack_, 1);
  while (!returned_.empty()) pa_threaded_mainloop_wait(loop_);
}

void PulseOutput::Teardown() {
  if (!loop_) return;
  pa_threaded_mainloop_lock(loop_);
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  if (tick_) api->time_free(tick_);
  if (handBack_) api->defer_free(handBack_);
  tick_ = nullptr;
  handBack_ = nullptr;
  if (stream_) {
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  pa_threaded_mainloop_unlock(loop_);
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
  loop_ = nullptr;
  pending_.clear();
  returned_.clear();
  done_ = nullptr;
}

// Loop thread from here on.

void PulseOutput::OnContextState(pa_context*, void* self) {
  pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->loop_, 0);
}

void PulseOutput::OnStreamState(pa_stream*, void* self) {
  pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->loop_, 0);
}

void PulseOutput::OnTick(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* self) {
  auto* out = static_cast<PulseOutput*>(self);
  pa_context_rttime_restart(out->context_, event, pa_rtclock_now() + kTickUs);
  out->Poll();
  pa_threaded_mainloop_signal(out->loop_, 0);
}

void PulseOutput::Poll() {
  bool waiting = false;
  for (const Pending& p : pending_) waiting |= !p.taken;
  if (waiting && !StreamGood()) {
    // The server went away: nothing queued will play any more.
    MarkTaken(INT64_MAX, 0);
  } else if (waiting && !timingBusy_) {
    if (pa_operation* op = pa_stream_update_timing_info(stream_, OnTiming, this)) {
      timingBusy_ = true;
      pa_operation_unref(op);
    }
  }
  ReportDue();
}

void PulseOutput::OnTiming(pa_stream* stream, int success, void* self) {
  auto* out = static_cast<PulseOutput*>(self);
  out->timingBusy_ = false;
  const pa_timing_info* info = success ? pa_stream_get_timing_info(stream) : nullptr;
  if (info && !info->read_index_corrupt) out->MarkTaken(info->read_index, info->sink_usec);
  out->ReportDue();
}

void PulseOutput::MarkTaken(int64_t readIndex, uint64_t sinkLatencyUs) {
  const pa_usec_t now = pa_rtclock_now();
  for (Pending& p : pending_) {
    if (p.taken) continue;
    if (readIndex < p.end) break;
    p.taken = true;
    p.due = now + sinkLatencyUs;
  }
}

void PulseOutput::ReportDue() {
  const pa_usec_t now = pa_rtclock_now();
  while (!pending_.empty() && pending_.front().taken && pending_.front().due <= now) {
    AudioBuffer* buffer = pending_.front().buffer;
    pending_.pop_front();
    if (done_) done_(buffer);
  }
}

void PulseOutput::OnHandBack(pa_mainloop_api* api, pa_defer_event* event, void* self) {
  auto* out = static_cast<PulseOutput*>(self);
  if (api && event) api->defer_enable(event, 0);
  while (!out->returned_.empty()) {
    AudioBuffer* buffer = out->returned_.front();
    out->returned_.pop_front();
    if (out->done_) out->done_(buffer);
  }
  if (!pa_threaded_mainloop_in_thread(out->loop_)) return;
  pa_threaded_mainloop_signal(out->loop_, 0);
}
