/*
 * Measures one channel block by block, then picks a single gain from the result. A LoudnessMeter
 * must be given the whole audio before Integrated and Peak are read; ChooseGain weighs those two
 * values against the targets.
 */
#include "convert/loudness.h"

#include <ebur128.h>

#include <cmath>

LoudnessMeter::LoudnessMeter(int rate) {
  state_ = ebur128_init(1, static_cast<unsigned long>(rate), EBUR128_MODE_I);
}

LoudnessMeter::~LoudnessMeter() {
  auto* st = static_cast<ebur128_state*>(state_);
  if (st) ebur128_destroy(&st);
}

void LoudnessMeter::Add(const std::vector<float>& block) {
  if (!state_ || block.empty()) return;
  ebur128_add_frames_float(static_cast<ebur128_state*>(state_), block.data(), block.size());
  for (float v : block) peak_ = std::fmax(peak_, std::fabs(v));
}

double LoudnessMeter::Integrated() const {
  double lufs = -HUGE_VAL;
  if (!state_ || ebur128_loudness_global(static_cast<ebur128_state*>(state_), &lufs) != EBUR128_SUCCESS)
    return -HUGE_VAL;
  return lufs;
}

GainChoice ChooseGain(double integratedLufs, float peak, bool loudnessWanted, double targetLufs, double peakDbfs) {
  GainChoice choice;
  if (loudnessWanted) {
    // From -20 LUFS to a target of -14 the gain is 10^(6/20), about 2. An infinite loudness would
    // give a useless factor, so the gain stays 1.
    if (std::isfinite(integratedLufs))
      choice.gain = std::pow(10.0, (targetLufs - integratedLufs) / 20);
    else
      choice.measured = false;
  }
  // Half a 16-bit step below the ceiling, so that rounding to 16 bits
  // cannot carry the loudest sample over it.
  const double ceiling = std::pow(10.0, peakDbfs / 20) - 0.5 / 32768;
  // With peak 0.8, gain 2 and a ceiling near 1.0, the gain drops to about 1.25. Silence skips the
  // division.
  if (peak > 0 && peak * choice.gain > ceiling) {
    choice.gain = ceiling / peak;
    choice.peakLimited = true;
  }
  return choice;
}
