#include "sound/adpcm_search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace {

constexpr int kPredictorMin = kAdpcmPredictorMin;
constexpr int kStepCount = kAdpcmStepCount;
constexpr int kStepIndexMax = kAdpcmStepIndexMax;

// Codes tried on each side of the standard encoder's code, in the order of
// the values they decode to. Measured: one on each side leaves a good part
// of the gain unfound; three find little more than two.
constexpr int kSpread = 2;
// Codes tried beyond those: from a quiet passage the ones that raise the
// step index by 2 and by 4, else the third on either side (see the table).
constexpr int kExtra = 2;
constexpr int kTries = 2 * kSpread + 1 + kExtra;
// How much of the backward pass's estimate counts in the ranking: it
// assumes a path follows the input exactly, which no path does. Each sample
// further on counts kEstimateDecay times the one before: what a path does
// far ahead is decided by later samples more than by this one. Measured
// together at widths 8 to 28: 0.5 and 0.85 (0.3 without the decay).
constexpr float kEstimateWeight = 0.5f;
constexpr float kEstimateDecay = 0.85f;
const float kEstimateScale = std::sqrt(kEstimateWeight);
// Paths at one step index whose predictors fall in one bucket of
// step / kMergeFineness (at least 1) are taken as one: keeping both spends
// the width on near copies of one path. Measured at widths 12 to 28: best
// from 64 to 80; 32 loses 0.03 dB at width 24, 128 loses 0.01 dB.
constexpr int kMergeFineness = 72;

// One row of the estimate per sample: the step indices with a margin on
// either side, so that the backward pass reads the clamped neighbours of
// index 0 and 83 without a test.
constexpr int kRowBefore = 1;
constexpr int kRowAfter = 8;
constexpr int kRow = kRowBefore + kStepCount + kRowAfter;
static_assert(kStepCount % 4 == 0, "the backward pass takes four step indices at a time");

// No cut: every candidate is made and ranked.
constexpr float kNoCut = 1e18f;

// Four floats worked on at once (one register where the target has them).
typedef float Float4 __attribute__((vector_size(16)));
inline Float4 Load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }
// As std::min, lane by lane: b where b < a, else a.
inline Float4 Min4(Float4 a, Float4 b) { return b < a ? b : a; }
inline Float4 Abs4(Float4 a) { return a < 0 ? -a : a; }
// The least of the four.
inline float MinOf4(Float4 a) {
  a = Min4(a, __builtin_shufflevector(a, a, 2, 3, 0, 1));
  a = Min4(a, __builtin_shufflevector(a, a, 1, 0, 3, 2));
  return a[0];
}


inline uint32_t StateOf(int predictor, int index) {
  return static_cast<uint32_t>(predictor - kPredictorMin) << 7 | static_cast<uint32_t>(index);
}
inline int PredictorOf(uint32_t state) { return static_cast<int>(state >> 7) + kPredictorMin; }
inline int IndexOf(uint32_t state) { return static_cast<int>(state & 127); }

// Codes in the order of the values they decode to: position 0 is the
// largest step down (code 15), 7 the smallest down (code 8), 8 the smallest
// up (code 0), 15 the largest up (code 7).
inline int CodeAtPosition(int position) { return position >= 8 ? position - 8 : 8 | (7 - position); }
inline int PositionOfCode(int code) { return (code & 8) ? 7 - (code & 7) : 8 + code; }

// Beside the codec's own tables (AdpcmDecodeDiffs, AdpcmEncodeRows): the
// decoded step of each magnitude in 16-bit units, by step index and then
// magnitude for the ranking, and by magnitude and then step index, scaled,
// for the backward pass; the step index each magnitude leads to; the codes
// tried from each standard code; and the merge granularity of each step
// index.
struct Tables {
  float playedAt[kStepCount][8];
  float playedScaled[8][kStepCount];  // times kEstimateScale
  uint32_t mergeScale[kStepCount];  // 65536 / bucket width
  uint8_t nextIndex[kStepCount][8];  // the step index after each magnitude
  uint8_t tryCodes[16][kTries];  // by the standard code: the codes tried, itself first
};

const Tables& SearchTables() {
  static const Tables tables = [] {
    Tables t{};
    for (int i = 0; i < kStepCount; ++i) {
      const int step = AdpcmStepTable[i];
      for (int m = 0; m < 8; ++m) {
        t.playedAt[i][m] = static_cast<float>(4 * AdpcmDecodeDiffs[i][m]);
        t.playedScaled[m][i] = t.playedAt[i][m] * kEstimateScale;
        t.nextIndex[i][m] = static_cast<uint8_t>(AdpcmClampStepIndex(i + AdpcmIndexTable[m]));
      }
      t.mergeScale[i] = static_cast<uint32_t>(65536.0 / std::max(1.0, static_cast<double>(step) / kMergeFineness));
    }
    for (int code = 0; code < 16; ++code) {
      const int position = PositionOfCode(code);
      const bool up = position >= 8;
      const int magnitude = code & 7;
      // The standard code, the two on either side, and two more: from a quiet
      // passage the codes that raise the step index by 2 and by 4, else the
      // third on either side (as far as there is one).
      const int first = std::clamp(position - kSpread, 0, 15 - 2 * kSpread);
      int tried[kTries];
      int n = 0;
      tried[n++] = position;
      for (int p = first; p <= first + 2 * kSpread; ++p)
        if (p != position) tried[n++] = p;
      if (magnitude <= 1) {
        tried[n++] = up ? 12 : 3;
        tried[n++] = up ? 13 : 2;
      } else if (magnitude == 2) {
        tried[n++] = up ? 13 : 2;
        tried[n++] = up ? first - 1 : first + 2 * kSpread + 1;
      } else {
        // Past the ends of the codes the standard one stands in: the same
        // state again, merged with itself.
        tried[n++] = first > 0 ? first - 1 : position;
        tried[n++] = first + 2 * kSpread < 15 ? first + 2 * kSpread + 1 : position;
      }
      for (int k = 0; k < kTries; ++k) t.tryCodes[code][k] = static_cast<uint8_t>(CodeAtPosition(tried[k]));
    }
    return t;
  }();
  return tables;
}

// One code through the decoder: advances (index, predictor) and gives the
// squared error of the sample it plays against sample.
inline uint64_t DecodeStep(int& index, int& predictor, int code, int sample) {
  const int64_t e = sample - AdpcmDecodeStep(index, predictor, static_cast<unsigned>(code));
  return static_cast<uint64_t>(e * e);
}

// One sample through the standard encoder: advances (index, predictor),
// adds the squared error of what the decoder plays for its code to error,
// and gives that code.
inline unsigned StandardStep(int& index, int& predictor, int sample, uint64_t& error) {
  const unsigned code = AdpcmEncodeStep(index, predictor, sample);
  const int64_t e = sample - predictor * 4;
  error += static_cast<uint64_t>(e * e);
  return code;
}

// Moves the k least of the n distinct values at a to a[0, k), in no order,
// with scratch room for n values at spare. Each pass splits by the median
// of three without a branch on the values, which no predictor foresees.
void KeepLeast(uint64_t* a, std::size_t n, std::size_t k, uint64_t* spare) {
  while (k > 0 && k < n) {
    if (n <= 8) {
      std::sort(a, a + n);
      return;
    }
    const uint64_t x = a[0], y = a[n / 2], z = a[n - 1];
    const uint64_t pivot = std::max(std::min(x, y), std::min(std::max(x, y), z));
    std::size_t below = 0, above = n;
    for (std::size_t i = 0; i < n; ++i) {
      const uint64_t v = a[i];
      const bool less = v < pivot;
      spare[below] = v;
      spare[above - 1] = v;
      below += less;
      above -= !less;
    }
    std::copy(spare, spare + n, a);
    // The median of three distinct values leaves at least one value on
    // either side, so every pass makes n smaller.
    if (below >= k) {
      n = below;
    } else {
      a += below;
      n -= below;
      k -= below;
    }
  }
}

}  // namespace

AdpcmSearch::AdpcmSearch(int width)
    : width_(std::clamp(width, kSearchWidthMin, kSearchWidthMax)) {
  constexpr std::size_t kWindow = kSearchBlock + kSearchLookahead;
  const std::size_t kept = static_cast<std::size_t>(width_);
  const std::size_t children = kept * static_cast<std::size_t>(width_ > 1 ? kTries : 1);
  predictor_.resize(kept);
  index_.resize(kept);
  pathError_.resize(kept);
  // One more: where a candidate that is not kept is written.
  childState_.resize(children + 1);
  childError_.resize(children + 1);
  childFrom_.resize(children + 1);
  order_.resize(children);
  orderSpare_.resize(children);
  afterCode_.resize(kStepCount);
  // Sixteen table entries a candidate: few keys meet another in one entry.
  const std::size_t table = std::bit_ceil(16 * children);
  seen_.assign(table, 0);
  trace_.resize(kWindow * kept);
  if (width_ > 1) future_.resize((kWindow + 1) * kRow);
  path_.resize(kWindow);
  standardPath_.resize(kWindow);
  held_.reserve(kWindow);
}

void AdpcmSearch::Feed(const int16_t* samples, std::size_t count, std::vector<uint8_t>& codes) {
  constexpr std::size_t kWindow = kSearchBlock + kSearchLookahead;
  while (count > 0) {
    const std::size_t take = std::min(count, kWindow - held_.size());
    int index = standard_.StepIndex, predictor = standard_.Predictor;
    for (std::size_t i = 0; i < take; ++i) StandardStep(index, predictor, samples[i], standardError_);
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
  Search(n);
  // The searched codes against the standard encoder's from the same state,
  // over the samples being decided.
  int searchIndex = state_.StepIndex, searchPredictor = state_.Predictor;
  int standardIndex = searchIndex, standardPredictor = searchPredictor;
  uint64_t searchError = 0, standardError = 0;
  for (std::size_t i = 0; i < decide; ++i) {
    const int sample = held_[i];
    searchError += DecodeStep(searchIndex, searchPredictor, path_[i], sample);
    standardPath_[i] = static_cast<uint8_t>(StandardStep(standardIndex, standardPredictor, sample, standardError));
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
    // Four step indices at a time.
    // At the estimate's weight, which is all the search uses: the moves and
    // steps scaled by its square root.
    const float scaled = move * kEstimateScale;
    const Float4 m = {scaled, scaled, scaled, scaled};
    const Float4 g = {kEstimateDecay, kEstimateDecay, kEstimateDecay, kEstimateDecay};
    for (int i = 0; i < kStepCount; i += 4) {
      const Float4 e0 = m - Load4(&t.playedScaled[0][i]), e1 = m - Load4(&t.playedScaled[1][i]);
      const Float4 e2 = m - Load4(&t.playedScaled[2][i]), e3 = m - Load4(&t.playedScaled[3][i]);
      const Float4 e4 = m - Load4(&t.playedScaled[4][i]), e5 = m - Load4(&t.playedScaled[5][i]);
      const Float4 e6 = m - Load4(&t.playedScaled[6][i]), e7 = m - Load4(&t.playedScaled[7][i]);
      const Float4 low = Min4(Min4(e0 * e0, e1 * e1), Min4(e2 * e2, e3 * e3)) + g * Load4(next + i - 1);
      const Float4 high = Min4(Min4(e4 * e4 + g * Load4(next + i + 2), e5 * e5 + g * Load4(next + i + 4)),
                               Min4(e6 * e6 + g * Load4(next + i + 6), e7 * e7 + g * Load4(next + i + 8)));
      Store4(here + i, Min4(low, high));
    }
    // The index clamps: below 0 reads index 0, above 83 reads index 83.
    here[-1] = here[0];
    std::fill(here + kStepCount, here + kStepCount + kRowAfter, here[kStepIndexMax]);
  }
}

void AdpcmSearch::Search(std::size_t n) {
  const Tables& t = SearchTables();
  const std::size_t width = static_cast<std::size_t>(width_);
  const bool searching = width > 1;
  if (searching) Estimate(n);
  // Plain pointers, so that the compiler keeps them in registers across the
  // stores below.
  int32_t* const predictor = predictor_.data();
  int32_t* const index = index_.data();
  uint64_t* const pathError = pathError_.data();
  const uint32_t* const childState = childState_.data();
  const uint64_t* const childError = childError_.data();
  const uint16_t* const childFrom = childFrom_.data();
  uint64_t* const order = order_.data();
  uint64_t* const orderSpare = orderSpare_.data();
  const int16_t* const held = held_.data();
  const float* const future = future_.data();

  std::size_t paths = 1;
  predictor[0] = state_.Predictor;
  index[0] = state_.StepIndex;
  pathError[0] = 0;
  // One and a half times the rank of the last path kept at the sample
  // before: at most samples more than `width` candidates rank below it and
  // few of the rest, so the selection starts there, and candidates whose
  // error alone reaches it are not made.
  float cut = kNoCut;
  for (std::size_t s = 0; s < n; ++s) {
    // The merge table's entries carry the sample's number (1..128) in their
    // top byte; every 128 samples the table is cleared so that no old entry
    // passes for a new one.
    if (s % 128 == 0) std::fill(seen_.begin(), seen_.end(), 0);
    // Errors are ranked from the least among the kept paths.
    uint64_t least = pathError[0];
    for (std::size_t j = 1; j < paths; ++j) least = std::min(least, pathError[j]);
    // Every kept path's candidates, one per merge key: the one with the
    // smaller error, then the smaller state. A candidate whose error reaches
    // bound is left out (and pruned set): it could be kept only if fewer
    // than `width` candidates rank under the cut, and then every path's
    // candidates are made again without a bound.
    std::size_t count = 0;
    bool pruned = false;
    // The candidates of path j from its standard code on: tries of them, a
    // constant, so that the loop is laid out without a test.
    const auto expand = [&](std::size_t j, auto tries, uint64_t bound) {
      // Everything in locals while the candidates are written: stores
      // through the arrays might otherwise be taken to change what the
      // closure refers to, and it would be read again for every candidate.
      std::size_t made = count;
      bool left = false;
      const int sample = held[s];
      const uint64_t stamp = (s & 127) + 1;
      uint64_t* const seen = seen_.data();
      const uint32_t tableMask = static_cast<uint32_t>(seen_.size() - 1);
      uint32_t* const toState = childState_.data();
      uint64_t* const toError = childError_.data();
      uint16_t* const toFrom = childFrom_.data();
      const std::size_t spare = childState_.size() - 1;
      const int from = predictor[j], at = index[j];
      const uint64_t error = pathError[j];
      const uint8_t* tryCodes = t.tryCodes[AdpcmStandardCode(at, from, sample)];
      for (int k = 0; k < decltype(tries)::value; ++k) {
        const int code = tryCodes[k];
        // AdpcmDecodeStep's step, with the next index from a table: its
        // clamp per candidate made the search 4 % slower.
        const int diff = AdpcmDecodeDiffs[static_cast<unsigned>(at)][code & 7];
        const int p = AdpcmClampPredictor((code & 8) ? from - diff : from + diff);
        const int i = t.nextIndex[at][code & 7];
        const int64_t e = sample - p * 4;
        const uint64_t err = error + static_cast<uint64_t>(e * e);
        if (err >= bound) {
          left = true;
          continue;
        }
        const uint32_t key = static_cast<uint32_t>(i) << 16 | (static_cast<uint32_t>(p - kPredictorMin) * t.mergeScale[i] >> 16);
        const uint32_t state = StateOf(p, i);
        // One entry a hash of the key: stamp << 56 | key << 32 | candidate.
        // A key that finds another key's entry takes it over; both stay
        // candidates.
        const uint64_t tag = stamp << 24 | key;
        uint64_t& entry = seen[(key * 0x9E3779B1u) >> 8 & tableMask];
        // A candidate that is not kept is written to the spare element past
        // the end, so that the loop has no branch that could be foreseen.
        const bool found = entry >> 32 == tag;
        const std::size_t slot = found ? static_cast<uint32_t>(entry) : made;
        const uint64_t other = toError[slot];
        const bool better = !found || err < other || (err == other && state < toState[slot]);
        const std::size_t to = better ? slot : spare;
        toState[to] = state;
        toError[to] = err;
        toFrom[to] = static_cast<uint16_t>(j << 4 | static_cast<std::size_t>(code));
        entry = found ? entry : tag << 32 | made;
        made += !found;
      }
      count = made;
      pruned = pruned || left;
    };
    const auto expandAll = [&](uint64_t bound) {
      if (searching) {
        for (std::size_t j = 0; j < paths; ++j) expand(j, std::integral_constant<int, kTries>{}, bound);
      } else {
        expand(0, std::integral_constant<int, 1>{}, bound);
      }
    };
    // What a candidate ranks by beyond its error is at least the least the
    // estimate gives at any step index after the next sample, so the bound
    // on the error is lower by that.
    uint64_t bound = UINT64_MAX;
    if (cut < kNoCut) {
      float floor = 0;
      if (searching && s + 1 < n) {
        const float* ahead = &future[(s + 2) * kRow + kRowBefore];
        Float4 least4 = Load4(ahead);
        for (int i = 4; i < kStepCount; i += 4) least4 = Min4(least4, Load4(ahead + i));
        floor = MinOf4(least4);
      }
      bound = least + static_cast<uint64_t>(std::max(0.0f, cut - floor));
    }
    expandAll(bound);

    std::size_t kept = count;
    if (count > width || pruned) {
      // Rank: the error so far, plus the least that the next sample can cost
      // from the candidate's state (any code, the clamps left out) with what
      // the backward pass expects from the step index that code leaves.
      const bool last = s + 1 == n;
      const float next = last ? 0.0f : static_cast<float>(held[s + 1]);
      if (!last) {
        // What the estimate gives after each magnitude's code, for the step
        // indices the candidates can have: magnitudes 0..3 all reach the
        // index below, 4..7 the index 2, 4, 6, 8 above.
        const float* ahead = &future[(s + 2) * kRow + kRowBefore];
        int low = kStepIndexMax, high = 0;
        for (std::size_t j = 0; j < paths; ++j) {
          low = std::min(low, index[j]);
          high = std::max(high, index[j]);
        }
        for (int i = std::max(0, low - 1); i <= std::min(kStepIndexMax, high + 8); ++i) {
          float* after = afterCode_[static_cast<std::size_t>(i)].data();
          after[0] = after[1] = after[2] = after[3] = ahead[i - 1];
          after[4] = ahead[i + 2];
          after[5] = ahead[i + 4];
          after[6] = ahead[i + 6];
          after[7] = ahead[i + 8];
        }
      }
      const Float4 nextSample = {next, next, next, next};
      // The least that the next sample can cost from candidate c's state,
      // over the eight magnitudes at once in the next sample's direction.
      const auto nextCost = [&](std::size_t c) {
        const int i = IndexOf(childState[c]);
        const float played = 4.0f * static_cast<float>(PredictorOf(childState[c]));
        const Float4 move = Abs4(nextSample - Float4{played, played, played, played});
        const float* level = t.playedAt[i];
        const float* after = afterCode_[static_cast<std::size_t>(i)].data();
        const Float4 e0 = move - Load4(level), e1 = move - Load4(level + 4);
        return MinOf4(Min4(e0 * e0 + Load4(after), e1 * e1 + Load4(after + 4)));
      };
      // Ranks are not negative, so their bits order as they do; the
      // candidate's number breaks ties. Those under the cut go to the front
      // of order, the rest to the back, written to both ends without a
      // branch (the end an entry does not belong to is written over later).
      // A candidate whose error alone reaches the cut goes to the back
      // without the cost of its next sample: when the front ends up with
      // `width` or more, no such candidate is kept in any case.
      std::size_t below = 0, above = count;
      for (std::size_t c = 0; c < count; ++c) {
        float rank = static_cast<float>(childError[c] - least);
        if (!last && rank < cut) rank += nextCost(c);
        const uint64_t entry = static_cast<uint64_t>(std::bit_cast<uint32_t>(rank)) << 32 | c;
        const bool under = rank < cut;
        order[below] = entry;
        order[above - 1] = entry;
        below += under;
        above -= !under;
      }
      if (below >= width) {
        KeepLeast(order, below, width, orderSpare);
        kept = width;
      } else {
        // Too few under the cut: every candidate, made again if some were
        // left out, ranked in full.
        if (pruned) {
          std::fill(seen_.begin(), seen_.end(), 0);
          count = 0;
          expandAll(UINT64_MAX);
        }
        for (std::size_t c = 0; c < count; ++c) {
          const float rank = static_cast<float>(childError[c] - least) + (last ? 0.0f : nextCost(c));
          order[c] = static_cast<uint64_t>(std::bit_cast<uint32_t>(rank)) << 32 | c;
        }
        kept = std::min(count, width);
        KeepLeast(order, count, width, orderSpare);
      }
    } else {
      for (std::size_t c = 0; c < count; ++c) order[c] = c;
    }
    if (count > width) {
      // The last kept: the greatest of the `width` least, which are in no
      // order. Measured: a cut of 1.2 times it or less is too tight too
      // often, and every candidate is then made twice.
      uint64_t last = order[0];
      for (std::size_t j = 1; j < width; ++j) last = std::max(last, order[j]);
      cut = 1.5f * std::bit_cast<float>(static_cast<uint32_t>(last >> 32));
    } else {
      cut = kNoCut;
    }
    uint16_t* trace = &trace_[s * width];
    for (std::size_t j = 0; j < kept; ++j) {
      const std::size_t c = static_cast<uint32_t>(order[j]);
      predictor[j] = PredictorOf(childState[c]);
      index[j] = IndexOf(childState[c]);
      pathError[j] = childError[c];
      trace[j] = childFrom[c];
    }
    paths = kept;
  }
  std::size_t slot = 0;
  for (std::size_t j = 1; j < paths; ++j)
    if (pathError[j] < pathError[slot] ||
        (pathError[j] == pathError[slot] &&
         StateOf(predictor[j], index[j]) < StateOf(predictor[slot], index[slot])))
      slot = j;
  for (std::size_t s = n; s-- > 0;) {
    const uint16_t from = trace_[s * width + slot];
    path_[s] = static_cast<uint8_t>(from & 15);
    slot = from >> 4;
  }
}
