#pragma once
// The first two stages of a conversion: any audio file FFmpeg's libraries
// read, decoded block by block and mixed to one channel with equal weight.
// Samples are floats with full scale at 1.0 (a 16-bit sample s is s / 32768,
// exactly). Nothing is held beyond one decoded frame.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Why a file gives no audio, in plain words for the user (SourceFaultText).
enum class SourceFault {
  None,
  OpenFailed,    // missing, unreadable, or a folder
  Empty,         // 0 bytes
  NotAudio,      // no format FFmpeg knows
  NoAudioStream, // a known format without a sound track
  NoDecoder,     // a sound track in a codec this build cannot decode
  Damaged,       // the decoder refused part of the data
  CutShort,      // ends before the length its header announces
  RateChanged,   // the sample rate changes within the file
  NotFinite,     // a float sample that is infinite or not a number
  NoSamples,     // a sound track with nothing in it
};

class AudioSource {
 public:
  AudioSource();
  ~AudioSource();
  AudioSource(const AudioSource&) = delete;
  AudioSource& operator=(const AudioSource&) = delete;

  // Opens the file path (a name, never a URL) and its first sound track,
  // decoding its first frame. False (and Fault() set) when the file cannot
  // be read as audio; for OpenFailed, LastFileFailure then says why, as it
  // does after FileOpen (EISDIR for a folder, ENODEV for a FIFO or device).
  bool Open(const std::string& path);
  // Sample rate of the track's first frame, Hz.
  int Rate() const;
  // The next mono samples, replacing block's contents. False at the end of
  // the audio or at a fault (Fault() tells which); block is then empty.
  bool Next(std::vector<float>& block);
  SourceFault Fault() const { return fault_; }
  // Mono samples delivered so far; after a fault, where in the audio it
  // was met.
  int64_t Delivered() const { return delivered_; }
  // The share of the file's bytes the decoder has taken so far, 0..1 (0
  // when its size is not known).
  double Share() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  SourceFault fault_ = SourceFault::None;
  int64_t delivered_ = 0;
};

// The reason a file is refused, UTF-8, one line; seconds tells where in the
// audio a damaged or cut-short file stops (ignored by the other faults).
std::string SourceFaultText(SourceFault fault, double seconds = 0);
