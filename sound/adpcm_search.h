#pragma once
// The searching encoder: codes for the module's unchanged decoder, chosen by
// looking ahead, so that what the decoder plays lies closer to the input than
// with the standard encoder, which chooses each code from one sample alone.
//
// The search is a beam over the decoder's state (Predictor, StepIndex),
// started from the reset state. Every kept path tries seven codes: the
// standard encoder's code for its state, the two on either side of it in the
// order of the values they decode to, and two more. From a quiet passage
// (the standard code of magnitude 0 or 1) these are the codes of magnitude 4
// and 5 in the same direction, which raise the step index ahead of a louder
// one; from magnitude 2, magnitude 5 and the third code on the other side;
// else the third code on either side. Every candidate is judged by exactly
// the decoder's arithmetic, clamps included, on the 16-bit sample it plays.
// Candidates that reach the same step index with predictors closer than a
// small fraction of the step (identical states among them) keep only the
// one with the smaller error. After each sample the `width` most promising
// candidates are kept, ranked by the squared error of their decoded output
// so far plus the least that the next sample can cost from their state (any
// code, the predictor's clamp left out) with an estimate of the error still
// to come after it from the step index that code leaves. The estimate comes
// from a backward pass over the samples ahead, in which a path would follow
// the input exactly and only its step index is chosen, each sample counting
// 0.85 times the one before, the whole at weight 0.5; it lets a path that
// raises its step before a loud passage, or lets it fall before a quiet one,
// survive until that pays.
//
// Memory does not grow with the input: samples are searched in blocks of
// kSearchBlock, each looking kSearchLookahead samples into the next before
// its codes are decided; the next block starts from the one state that the
// decided codes leave.
//
// Never worse than the standard encoder:
// - in each block, when the searched codes would decode with a larger
//   squared error than the standard encoder's codes from the same state, the
//   standard encoder's codes are used for that block;
// - over the whole stream, SquaredError() and StandardSquaredError() (the
//   standard encoder's, from reset) let a writer fall back to the standard
//   stream; EncodeSamplesToSound does.
//
// The candidates are judged with the codec's own tables and steps
// (sound/adpcm.h). Width 1 follows the standard encoder's choices: its codes
// are exactly those of AdpcmEncode from reset. The search keeps its own
// decoder state. Deterministic: the same samples and width give the same
// codes, however the samples are split between calls to Feed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound/adpcm.h"

inline constexpr int kSearchWidthMin = 1;
inline constexpr int kSearchWidthMax = 256;
// Chosen from the measurements in the README: the widest setting that runs
// at more than 30 times real time for 16 kHz audio on one core.
inline constexpr int kSearchWidthDefault = 24;

inline constexpr std::size_t kSearchBlock = 4096;     // samples decided at a time
inline constexpr std::size_t kSearchLookahead = 256;  // samples searched past them

class AdpcmSearch {
 public:
  // width: paths kept after every sample, kSearchWidthMin..kSearchWidthMax
  // (clamped into that range).
  explicit AdpcmSearch(int width);

  // Takes the next count samples of the stream. Appends to codes (one code,
  // 0..15, per element) the codes decided so far, in sample order; they
  // trail the samples fed by less than kSearchBlock + kSearchLookahead.
  void Feed(const int16_t* samples, std::size_t count, std::vector<uint8_t>& codes);
  // Decides the codes of every sample still held and appends them. Feed may
  // go on afterwards, the next samples following on in the same stream.
  void Finish(std::vector<uint8_t>& codes);

  // The decoder state after the last code appended.
  AdpcmCodecState State() const { return state_; }
  // Squared error, in 16-bit sample units, of the decoded codes appended so
  // far against their samples.
  uint64_t SquaredError() const { return error_; }
  // The same for the standard encoder's codes from reset, over every sample
  // fed so far.
  uint64_t StandardSquaredError() const { return standardError_; }

  int Width() const { return width_; }

 private:
  // Searches the first n held samples from state_ and hands out the codes of
  // the first decide of them.
  void Decide(std::size_t n, std::size_t decide, std::vector<uint8_t>& codes);
  // The best path over held_[0, n) from state_; its codes into path_.
  void Search(std::size_t n);
  // future_ for held_[0, n): the backward pass.
  void Estimate(std::size_t n);

  int width_;
  std::vector<int16_t> held_;  // samples fed but not yet decided
  AdpcmCodecState state_{};
  AdpcmCodecState standard_{};
  uint64_t error_ = 0;
  uint64_t standardError_ = 0;

  // Scratch kept between blocks, sized by the width alone. The kept paths
  // (predictor, step index, squared error so far), and the candidates made
  // from them for the next sample (state, squared error, where they came
  // from).
  std::vector<int32_t> predictor_, index_;
  std::vector<uint64_t> pathError_;
  std::vector<uint32_t> childState_;  // (Predictor + 8192) << 7 | StepIndex
  std::vector<uint64_t> childError_;
  std::vector<uint16_t> childFrom_;
  std::vector<uint64_t> order_, orderSpare_;  // rank bits << 32 | candidate, for the selection
  std::vector<uint16_t> trace_;  // per sample and slot: previous slot << 4 | code
  std::vector<float> future_;    // per sample and step index: estimated error from there on
  std::vector<std::array<float, 8>> afterCode_;  // per step index and magnitude: the estimate after it
  std::vector<uint64_t> seen_;  // the merge table, by a hash of the merge key
  std::vector<uint8_t> path_, standardPath_;
};
