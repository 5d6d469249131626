#pragma once
// The front of a conversion on a thread of its own: decode, mix, cut to a
// window and resample, a few blocks ahead of the gain, the clamp and the
// encoder, which take about as long again. On a machine with two cores the
// two halves run side by side instead of waiting for each other. Blocks are
// handed over large, so that handing over costs little against the work in
// a block; memory is a fixed number of blocks, however long the file.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "convert/audio_source.h"
#include "convert/resample.h"
#include "convert/trim.h"

class ReadAhead {
 public:
  // rate: the rate to deliver, Hz. window: when given, only the file's
  // samples inside it are delivered.
  ReadAhead(int rate, const SampleWindow* window);
  // Stops the reading thread, wherever it is.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Opens path as AudioSource does, on the calling thread, then starts
  // reading ahead. False (and Fault() set) when it cannot be read as audio.
  bool Open(const std::string& path);
  // The file's own sample rate.
  int SourceRate() const { return sourceRate_; }
  // The next samples at the delivered rate, replacing block's contents
  // (never empty when true). False at the end of the audio or at a fault;
  // block is then empty.
  bool Next(std::vector<float>& block);
  // Valid once Next has returned false, or after a failed Open.
  SourceFault Fault() const { return fault_; }
  // The file's samples decoded when the reading ended (where a fault was
  // met), as AudioSource::Delivered.
  int64_t Delivered() const { return delivered_; }

 private:
  void Read();

  int rate_;
  AudioSource source_;
  WindowCutter cutter_;
  bool cut_;
  std::unique_ptr<Resampler> resampler_;
  int sourceRate_ = 0;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable filled_, emptied_;
  std::deque<std::vector<float>> ready_;   // blocks made, in order
  std::vector<std::vector<float>> spare_;  // blocks handed back for reuse
  bool ended_ = false;                     // the last block has been queued
  bool cancelled_ = false;                 // the thread is to stop at once
  SourceFault fault_ = SourceFault::None;
  int64_t delivered_ = 0;
};
