#pragma once
// Loudness stage: the integrated loudness (EBU R128, libebur128) and the
// sample peak of one channel, measured over everything added, and the one
// gain for the whole file that follows from them.
#include <vector>

class LoudnessMeter {
 public:
  explicit LoudnessMeter(int rate);
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  bool Ok() const { return state_ != nullptr; }
  void Add(const std::vector<float>& block);
  // LUFS; -infinity when the audio is too short or too quiet to measure.
  double Integrated() const;
  // Largest magnitude of any sample, full scale 1.0.
  float Peak() const { return peak_; }

 private:
  void* state_ = nullptr;  // ebur128_state*
  float peak_ = 0;
};

struct GainChoice {
  double gain = 1.0;           // factor applied to every sample
  bool measured = true;        // false: no loudness could be measured, the level is kept
  bool peakLimited = false;    // the peak, not the loudness, set the gain
};

// The gain that brings integrated loudness to targetLufs (when wanted),
// lowered further where needed so that peak * gain stays at or below
// peakDbfs (0 dBFS = 1.0). Without a loudness target only the peak can
// lower the level.
GainChoice ChooseGain(double integratedLufs, float peak, bool loudnessWanted, double targetLufs, double peakDbfs);
