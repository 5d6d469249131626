#pragma once
// The audio-output seam of the preview: the shape of a waveform output
// device. The product plays through the PulseAudio form (pulse/pulse_output.h);
// tests install a scripted form that reports buffers when they are told to
// (SetAudioOutput, pulse/audio_output.h).
//
// Guarantees every form keeps:
// - queued buffers play back to back, in the order queued;
// - every queued buffer, an empty one too, is reported done exactly once,
//   in queue order, through the done procedure given to Open;
// - the done procedure runs on the output's own thread, never inside Queue;
// - Reset stops the sound and hands back every queued buffer: all their done
//   reports have been made when it returns;
// - after Close returns, no done report comes any more.
#include <cstdint>

// One buffer of 16-bit PCM, little-endian. The caller owns the memory and
// leaves it untouched from Queue until the buffer's done report.
struct AudioBuffer {
  unsigned char* Data = nullptr;
  uint32_t Length = 0;  // bytes, a whole number of frames; 0 is an empty buffer
};

// 16-bit signed little-endian PCM.
struct AudioFormat {
  uint32_t Rate = 16000;  // frames per second
  uint8_t Channels = 1;
};

// Called once per queued buffer, on the output's own thread. It must do
// nothing but hand the news on (the preview posts PlayEndMessage).
using AudioDoneProc = void (*)(AudioBuffer* buffer);

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Output devices available now; 0 when no sound server answers or it has
  // no output.
  virtual int DeviceCount() = 0;
  // Opens the first output for the format. False when it cannot be opened.
  virtual bool Open(const AudioFormat& format, AudioDoneProc done) = 0;
  // Appends a buffer to the play queue (open device only).
  virtual void Queue(AudioBuffer* buffer) = 0;
  // Stops the sound and hands back every queued buffer; the device stays open.
  virtual void Reset() = 0;
  // Closes the device; a buffer still queued is handed back first.
  virtual void Close() = 0;
};
