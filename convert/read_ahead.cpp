#include "convert/read_ahead.h"

#include <utility>

#include "app/safe_write.h"

namespace {

// The file's samples gathered from the decoder's frames before they are
// resampled and handed on as one block (a frame is often a thousand
// samples or fewer: too little to be worth a hand-over of its own).
constexpr std::size_t kGatherSamples = 1 << 16;
// Blocks made ahead at most.
constexpr std::size_t kBlocksAhead = 3;

}  // namespace

ReadAhead::ReadAhead(int rate, const SampleWindow* window)
    : rate_(rate), cutter_(window ? *window : SampleWindow{}), cut_(window != nullptr) {}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  emptied_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool ReadAhead::Open(const std::string& path) {
  if (!source_.Open(path)) {
    fault_ = source_.Fault();
    return false;
  }
  sourceRate_ = source_.Rate();
  resampler_ = std::make_unique<Resampler>(sourceRate_, rate_);
  thread_ = std::thread([this] { Read(); });
  return true;
}

void ReadAhead::Read() {
  LeaveStopSignalsToOtherThreads();
  std::vector<float> frame, gathered, block;
  gathered.reserve(kGatherSamples);
  bool end = false;
  while (!end) {
    gathered.clear();
    while (gathered.size() < kGatherSamples) {
      if ((cut_ && cutter_.Past()) || !source_.Next(frame)) {
        end = true;
        break;
      }
      if (cut_) cutter_.Cut(frame);
      gathered.insert(gathered.end(), frame.begin(), frame.end());
    }
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return;
      if (!spare_.empty()) {
        block = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    resampler_->Push(gathered, block);
    // What the filter still holds belongs after the last samples, unless
    // the file failed: then nothing of it is used.
    if (end && source_.Fault() == SourceFault::None) {
      std::vector<float> rest;
      resampler_->Finish(rest);
      block.insert(block.end(), rest.begin(), rest.end());
    }
    std::unique_lock lock(mutex_);
    emptied_.wait(lock, [this] { return cancelled_ || ready_.size() < kBlocksAhead; });
    if (cancelled_) return;
    if (!block.empty()) ready_.push_back(std::move(block));
    block = {};
    if (end) {
      ended_ = true;
      fault_ = source_.Fault();
      delivered_ = source_.Delivered();
    }
    lock.unlock();
    filled_.notify_one();
  }
}

bool ReadAhead::Next(std::vector<float>& block) {
  std::unique_lock lock(mutex_);
  if (block.capacity() > 0) spare_.push_back(std::move(block));
  block = {};
  if (!thread_.joinable()) return false;
  filled_.wait(lock, [this] { return !ready_.empty() || ended_; });
  if (ready_.empty()) return false;
  block = std::move(ready_.front());
  ready_.pop_front();
  lock.unlock();
  emptied_.notify_one();
  return true;
}
