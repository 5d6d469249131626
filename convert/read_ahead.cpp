#include "convert/read_ahead.h"

#include <utility>

#include "files/stop_signals.h"

namespace {

// Resampled samples gathered into one block before it is handed on (a
// frame is often a thousand samples or fewer: too little to be worth a
// hand-over of its own).
constexpr std::size_t kGatherSamples = 1 << 14;

}  // namespace

bool BlockQueue::Put(std::vector<float>& block, double share) {
  std::unique_lock lock(mutex_);
  if (ready_.size() >= kBlocksWaiting) {
    // Full: wait until half have gone, so that the two threads wake each
    // other once in several blocks rather than at every one.
    putterWaiting_ = true;
    roomMade_.wait(lock, [this] { return cancelled_ || ready_.size() <= kBlocksWaiting / 2; });
    putterWaiting_ = false;
  }
  if (cancelled_) return false;
  ready_.push_back({std::move(block), share});
  block = {};
  if (!spare_.empty()) {
    block = std::move(spare_.back());
    spare_.pop_back();
  }
  const bool wake = takerWaiting_ && ready_.size() >= kBlocksWaiting / 2;
  lock.unlock();
  if (wake) blockPut_.notify_one();
  return true;
}

bool BlockQueue::Take(std::vector<float>& block, double& share) {
  std::unique_lock lock(mutex_);
  if (block.capacity() > 0 && spare_.size() < kBlocksWaiting) spare_.push_back(std::move(block));
  block = {};
  if (ready_.empty() && !closed_ && !cancelled_) {
    takerWaiting_ = true;
    blockPut_.wait(lock, [this] { return cancelled_ || closed_ || ready_.size() >= kBlocksWaiting / 2; });
    takerWaiting_ = false;
  }
  if (cancelled_ || ready_.empty()) return false;
  block = std::move(ready_.front().samples);
  share = ready_.front().share;
  ready_.pop_front();
  const bool wake = putterWaiting_ && ready_.size() <= kBlocksWaiting / 2;
  lock.unlock();
  if (wake) roomMade_.notify_one();
  return true;
}

void BlockQueue::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  blockPut_.notify_all();
}

void BlockQueue::Cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  blockPut_.notify_all();
  roomMade_.notify_all();
}

BlockQueue::Backlog BlockQueue::Waiting() {
  std::lock_guard lock(mutex_);
  return {ready_.size(), putterWaiting_};
}

ReadAhead::ReadAhead(int rate, const SampleWindow* window)
    : rate_(rate), cutter_(window ? *window : SampleWindow{}), cut_(window != nullptr) {}

ReadAhead::~ReadAhead() {
  resampled_.Cancel();
  if (reading_.joinable()) reading_.join();
}

bool ReadAhead::Open(const std::string& path) {
  if (!source_.Open(path)) {
    fault_ = source_.Fault();
    return false;
  }
  sourceRate_ = source_.Rate();
  resampler_ = std::make_unique<Resampler>(sourceRate_, rate_);
  reading_ = std::thread([this] { Read(); });
  return true;
}

void ReadAhead::Read() {
  LeaveStopSignalsToOtherThreads();
  std::vector<float> frame, piece, block;
  bool end = false;
  double at = 0;  // the share of the file's bytes decoded
  while (!end) {
    block.clear();
    // Frame by frame through the resampler while the frame is still in
    // the core's cache; only the resampled samples are gathered.
    while (block.size() < kGatherSamples) {
      if ((cut_ && cutter_.Past()) || !source_.Next(frame)) {
        end = true;
        break;
      }
      at = source_.Share();
      if (cut_) cutter_.Cut(frame);
      if (frame.empty()) continue;
      resampler_->Push(frame, piece);
      block.insert(block.end(), piece.begin(), piece.end());
    }
    // What the filter still holds comes after the last samples, unless the
    // file failed: then none of it is used.
    if (end && source_.Fault() == SourceFault::None) {
      resampler_->Finish(piece);
      block.insert(block.end(), piece.begin(), piece.end());
    }
    if (!block.empty() && !resampled_.Put(block, end ? 1.0 : at)) return;
  }
  fault_ = source_.Fault();
  delivered_ = source_.Delivered();
  resampled_.Close();
}

bool ReadAhead::Next(std::vector<float>& block) {
  return reading_.joinable() && resampled_.Take(block, share_);
}
