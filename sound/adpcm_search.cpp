#include "sound/adpcm_search.h"

#include <algorithm>
#include <bit>
#include <iterator>

namespace {

constexpr int kPredictorMin = -8192;
constexpr int kPredictorMax = 8191;
constexpr int kStepCount = static_cast<int>(std::size(AdpcmStepTable));
constexpr int kStepIndexMax = kStepCount - 1;

// Codes tried on each side of the standard encoder's code, in the order of
// the values they decode to. Measured: one on each side leaves a good part
// of the gain unfound; three find no more than two.
constexpr int kSpread = 2;
// How much of the backward pass's estimate counts in the ranking: it
// assumes a path follows the input exactly, which no path does, and
// measured best at one half.
constexpr double kEstimateWeight = 0.5;
// Paths at one step index whose predictors differ by less than about
// step / 2^kMergeFineness are taken as one: keeping both spends the width on
// near copies of one path.
constexpr int kMergeFineness = 5;

// One row of the estimate per sample: the step indices with a margin on
// either side, so that the backward pass reads the clamped neighbours of
// index 0 and 83 without a test.
constexpr int kRowBefore = 1;
constexpr int kRowAfter = 8;
constexpr int kRow = kRowBefore + kStepCount + kRowAfter;

inline int ClampPredictor(int predictor) { return std::clamp(predictor, kPredictorMin, kPredictorMax); }
inline int ClampStepIndex(int index) { return std::clamp(index, 0, kStepIndexMax); }

inline uint32_t StateOf(int predictor, int index) {
  return static_cast<uint32_t>(predictor - kPredictorMin) << 7 | static_cast<uint32_t>(index);
}
inline int PredictorOf(uint32_t state) { return static_cast<int>(state >> 7) + kPredictorMin; }
inline int IndexOf(uint32_t state) { return static_cast<int>(state & 127); }

// The decoder's diff for each step index and magnitude; the standard
// encoder's decision levels (level[i][k - 1]: the least |d| that encodes to
// magnitude k or more, its successive approximation picking the largest
// magnitude whose level |d| reaches); the decoded step of each magnitude in
// 16-bit units, by magnitude and then step index, for the backward pass; and
// the merge granularity of each step index.
struct Tables {
  int32_t diff[kStepCount][8];
  int32_t level[kStepCount][7];
  float played[8][kStepCount];
  int mergeShift[kStepCount];
};

const Tables& SearchTables() {
  static const Tables tables = [] {
    Tables t{};
    for (int i = 0; i < kStepCount; ++i) {
      const int step = AdpcmStepTable[i];
      for (int m = 0; m < 8; ++m) {
        t.diff[i][m] = (step >> 3) + ((m & 4) ? step : 0) + ((m & 2) ? step >> 1 : 0) + ((m & 1) ? step >> 2 : 0);
        t.played[m][i] = static_cast<float>(4 * t.diff[i][m]);
      }
      for (int k = 1; k <= 7; ++k) t.level[i][k - 1] = t.diff[i][k] - (step >> 3);
      t.mergeShift[i] = std::max(0, static_cast<int>(std::bit_width(static_cast<unsigned>(step))) - 1 - kMergeFineness);
    }
    return t;
  }();
  return tables;
}

// The standard encoder's code for sample at state (index, predictor).
inline int StandardCode(const Tables& t, int index, int predictor, int sample) {
  const int d = sample / 4 - predictor;
  const int magnitudeOfD = d < 0 ? -d : d;
  const int32_t* level = t.level[index];
  int m = 0;
  for (int k = 0; k < 7; ++k) m += magnitudeOfD >= level[k];
  return (d < 0 ? 8 : 0) | m;
}

// One code through the decoder: advances (index, predictor) and gives the
// squared error of the sample it plays against sample.
inline uint64_t DecodeStep(const Tables& t, int& index, int& predictor, int code, int sample) {
  const int diff = t.diff[index][code & 7];
  predictor = ClampPredictor((code & 8) ? predictor - diff : predictor + diff);
  index = ClampStepIndex(index + AdpcmIndexTable[code]);
  const int64_t e = sample - predictor * 4;
  return static_cast<uint64_t>(e * e);
}

// Codes in the order of the values they decode to: position 0 is the
// largest step down (code 15), 7 the smallest down (code 8), 8 the smallest
// up (code 0), 15 the largest up (code 7).
inline int CodeAtPosition(int position) { return position >= 8 ? position - 8 : 8 | (7 - position); }
inline int PositionOfCode(int code) { return (code & 8) ? 7 - (code & 7) : 8 + code; }

}  // namespace

AdpcmSearch::AdpcmSearch(int width)
    : width_(std::clamp(width, kSearchWidthMin, kSearchWidthMax)), spread_(width_ == 1 ? 0 : kSpread) {
  constexpr std::size_t kWindow = kSearchBlock + kSearchLookahead;
  const std::size_t children = static_cast<std::size_t>(width_) * static_cast<std::size_t>(2 * spread_ + 1);
  paths_.reserve(children);
  next_.reserve(children);
  // At least four table entries a child keeps the probes short.
  const std::size_t table = std::bit_ceil(4 * children);
  seenStamp_.assign(table, 0);
  seenAt_.assign(table, 0);
  trace_.resize(kWindow * static_cast<std::size_t>(width_));
  if (width_ > 1) future_.resize((kWindow + 1) * kRow);
  path_.resize(kWindow);
  standardPath_.resize(kWindow);
  held_.reserve(kWindow);
}

void AdpcmSearch::Feed(const int16_t* samples, std::size_t count, std::vector<uint8_t>& codes) {
  const Tables& t = SearchTables();
  constexpr std::size_t kWindow = kSearchBlock + kSearchLookahead;
  while (count > 0) {
    const std::size_t take = std::min(count, kWindow - held_.size());
    int index = standard_.StepIndex, predictor = standard_.Predictor;
    for (std::size_t i = 0; i < take; ++i)
      standardError_ += DecodeStep(t, index, predictor, StandardCode(t, index, predictor, samples[i]), samples[i]);
    standard_.StepIndex = static_cast<int8_t>(index);
    standard_.Predictor = static_cast<int16_t>(predictor);
    held_.insert(held_.end(), samples, samples + take);
    samples += take;
    count -= take;
    if (held_.size() == kWindow) Decide(kWindow, kSearchBlock, codes);
  }
}

void AdpcmSearch::Finish(std::vector<uint8_t>& codes) {
  if (!held_.empty()) Decide(held_.size(), held_.size(), codes);
}

void AdpcmSearch::Decide(std::size_t n, std::size_t decide, std::vector<uint8_t>& codes) {
  const Tables& t = SearchTables();
  Search(n);
  // The searched codes against the standard encoder's from the same state,
  // over the samples being decided.
  int searchIndex = state_.StepIndex, searchPredictor = state_.Predictor;
  int standardIndex = searchIndex, standardPredictor = searchPredictor;
  uint64_t searchError = 0, standardError = 0;
  for (std::size_t i = 0; i < decide; ++i) {
    const int sample = held_[i];
    searchError += DecodeStep(t, searchIndex, searchPredictor, path_[i], sample);
    const int code = StandardCode(t, standardIndex, standardPredictor, sample);
    standardPath_[i] = static_cast<uint8_t>(code);
    standardError += DecodeStep(t, standardIndex, standardPredictor, code, sample);
  }
  const bool searched = searchError <= standardError;
  const std::vector<uint8_t>& chosen = searched ? path_ : standardPath_;
  codes.insert(codes.end(), chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(decide));
  error_ += searched ? searchError : standardError;
  state_.StepIndex = static_cast<int8_t>(searched ? searchIndex : standardIndex);
  state_.Predictor = static_cast<int16_t>(searched ? searchPredictor : standardPredictor);
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(decide));
}

void AdpcmSearch::Estimate(std::size_t n) {
  const Tables& t = SearchTables();
  // After the last sample nothing more is to come.
  std::fill(future_.begin() + static_cast<std::ptrdiff_t>(n * kRow),
            future_.begin() + static_cast<std::ptrdiff_t>((n + 1) * kRow), 0.0f);
  for (std::size_t s = n; s-- > 0;) {
    // The move from one input sample to the next, which a path that follows
    // the input exactly has to make with one code.
    const float before = s > 0 ? static_cast<float>(held_[s - 1]) : 4.0f * static_cast<float>(state_.Predictor);
    const float move = std::abs(static_cast<float>(held_[s]) - before);
    const float* next = &future_[(s + 1) * kRow + kRowBefore];
    float* here = &future_[s * kRow + kRowBefore];
    // Per step index the cheapest of the five things a code can do to the
    // index: magnitudes 0..3 lower it by one, 4..7 raise it by 2, 4, 6, 8.
    for (int i = 0; i < kStepCount; ++i) {
      const float e0 = move - t.played[0][i], e1 = move - t.played[1][i];
      const float e2 = move - t.played[2][i], e3 = move - t.played[3][i];
      const float low = std::min(std::min(e0 * e0, e1 * e1), std::min(e2 * e2, e3 * e3));
      const float e4 = move - t.played[4][i], e5 = move - t.played[5][i];
      const float e6 = move - t.played[6][i], e7 = move - t.played[7][i];
      here[i] = std::min(std::min(low + next[i - 1], e4 * e4 + next[i + 2]),
                         std::min(std::min(e5 * e5 + next[i + 4], e6 * e6 + next[i + 6]), e7 * e7 + next[i + 8]));
    }
    // The index clamps: below 0 reads index 0, above 83 reads index 83.
    here[-1] = here[0];
    std::fill(here + kStepCount, here + kStepCount + kRowAfter, here[kStepIndexMax]);
  }
}

void AdpcmSearch::Search(std::size_t n) {
  const Tables& t = SearchTables();
  const std::size_t width = static_cast<std::size_t>(width_);
  const int span = 2 * spread_ + 1;
  const uint32_t tableMask = static_cast<uint32_t>(seenStamp_.size() - 1);
  // Paths in order of promise, then of state, so that which paths survive
  // never depends on the order they were made in.
  const auto ahead = [](const Path& a, const Path& b) { return a.rank != b.rank ? a.rank < b.rank : a.state < b.state; };
  const auto better = [](const Path& a, const Path& b) {
    return a.error != b.error ? a.error < b.error : a.state < b.state;
  };
  if (width > 1) Estimate(n);

  paths_.assign(1, Path{0, 0, StateOf(state_.Predictor, state_.StepIndex), 0, 0});
  for (std::size_t s = 0; s < n; ++s) {
    const int sample = held_[s];
    const float* future = width > 1 ? &future_[(s + 1) * kRow + kRowBefore] : nullptr;
    next_.clear();
    if (++stamp_ == 0) {  // the stamps wrapped: forget every old mark
      std::fill(seenStamp_.begin(), seenStamp_.end(), 0);
      stamp_ = 1;
    }
    for (std::size_t j = 0; j < paths_.size(); ++j) {
      const Path& path = paths_[j];
      const int predictor = PredictorOf(path.state), index = IndexOf(path.state);
      const int standard = StandardCode(t, index, predictor, sample);
      const int first = std::clamp(PositionOfCode(standard) - spread_, 0, 15 - 2 * spread_);
      for (int p = first; p < first + span; ++p) {
        const int code = CodeAtPosition(p);
        int childIndex = index, childPredictor = predictor;
        const uint64_t error = path.error + DecodeStep(t, childIndex, childPredictor, code, sample);
        const double rank = future ? static_cast<double>(error) + kEstimateWeight * future[childIndex] : 0.0;
        const uint32_t merge = static_cast<uint32_t>(childIndex) << 16 |
                               static_cast<uint32_t>(childPredictor - kPredictorMin) >> t.mergeShift[childIndex];
        const Path child{error, rank, StateOf(childPredictor, childIndex), merge,
                         static_cast<uint32_t>(j << 4) | static_cast<uint32_t>(code)};
        uint32_t h = (merge * 0x9E3779B1u) >> 8 & tableMask;
        while (seenStamp_[h] == stamp_ && next_[seenAt_[h]].merge != merge) h = (h + 1) & tableMask;
        if (seenStamp_[h] != stamp_) {
          seenStamp_[h] = stamp_;
          seenAt_[h] = static_cast<uint32_t>(next_.size());
          next_.push_back(child);
        } else if (better(child, next_[seenAt_[h]])) {
          next_[seenAt_[h]] = child;
        }
      }
    }
    if (next_.size() > width) {
      std::nth_element(next_.begin(), next_.begin() + static_cast<std::ptrdiff_t>(width) - 1, next_.end(), ahead);
      next_.resize(width);
    }
    uint16_t* trace = &trace_[s * width];
    for (std::size_t j = 0; j < next_.size(); ++j) trace[j] = static_cast<uint16_t>(next_[j].from);
    paths_.swap(next_);
  }
  std::size_t slot = static_cast<std::size_t>(std::min_element(paths_.begin(), paths_.end(), better) - paths_.begin());
  for (std::size_t s = n; s-- > 0;) {
    const uint16_t from = trace_[s * width + slot];
    path_[s] = static_cast<uint8_t>(from & 15);
    slot = from >> 4;
  }
}
