#pragma once
// The front of a conversion on a thread of its own, a few blocks ahead of
// the gain, the clamp and the encoder: it decodes, mixes, cuts to a window
// and resamples, each decoded frame through every stage while it is still
// in the core's cache. On a machine with two cores the front and the
// encoder run side by side instead of waiting for each other. (Measured: a
// thread for each of decoding and resampling costs more in handing over
// than it gains.) Blocks are handed over large, so that handing over costs
// little against the work in a block; memory is a fixed number of blocks,
// however long the file.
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

// Blocks waiting between the two threads at most: the memory a conversion
// holds, however long the file.
inline constexpr std::size_t kBlocksWaiting = 8;

// Blocks of samples from one thread to another, in order, at most
// kBlocksWaiting waiting, each with the share of its file read where it
// ends. Buffers handed back are kept for reuse.
class BlockQueue {
 public:
  // What lies between the two ends at this moment.
  struct Backlog {
    std::size_t blocks = 0;   // queued, not yet taken
    bool putterHeld = false;  // Put is waiting for room
  };

  // Queues block, waiting while the queue is full; block is left holding a
  // spare buffer (or none). False when the queue was cancelled.
  bool Put(std::vector<float>& block, double share);
  // The next block into block, whose old buffer is kept as a spare, and its
  // share; waits for one. False once the queue is closed and empty, or
  // cancelled.
  bool Take(std::vector<float>& block, double& share);
  // No more blocks will come.
  void Close();
  // Both ends stop waiting and give up.
  void Cancel();
  Backlog Waiting();

 private:
  std::mutex mutex_;
  std::condition_variable blockPut_, roomMade_;
  struct Block {
    std::vector<float> samples;
    double share = 0;
  };
  std::deque<Block> ready_;
  std::vector<std::vector<float>> spare_;
  bool closed_ = false;
  bool cancelled_ = false;
  bool takerWaiting_ = false;
  bool putterWaiting_ = false;
};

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
  // The blocks read ahead and not yet taken, and whether the reading thread
  // is held until some are.
  BlockQueue::Backlog Waiting() { return resampled_.Waiting(); }
  // Valid once Next has returned false, or after a failed Open.
  SourceFault Fault() const { return fault_; }
  // The file's samples decoded when the reading ended (where a fault was
  // met), as AudioSource::Delivered.
  int64_t Delivered() const { return delivered_; }
  // The share of the file's bytes decoded for the blocks taken so far
  // (AudioSource::Share where the last of them ended).
  double Share() const { return share_; }

 private:
  void Read();

  int rate_;
  AudioSource source_;
  WindowCutter cutter_;
  bool cut_;
  std::unique_ptr<Resampler> resampler_;
  int sourceRate_ = 0;
  BlockQueue resampled_;
  std::thread reading_;
  // Set by the reading thread before it closes resampled_; read after.
  SourceFault fault_ = SourceFault::None;
  int64_t delivered_ = 0;
  double share_ = 0;  // where the last block taken ends
};
