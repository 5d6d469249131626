#pragma once
// Any audio file into a sound file: the stages chained over blocks of
// samples, decode and mix (AudioSource), trim (WindowCutter), resample
// (Resampler), gain and clamp (ToPcm16), and the sound-file writer import's
// bytes come from. Nothing holds the whole file: a file that needs facts
// about all of its audio first (where the sound starts and ends, its
// loudness) is decoded once more for each such pass.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "convert/audio_source.h"
#include "convert/loudness.h"
#include "convert/trim.h"
#include "sound/sample_encode.h"

// The rates a conversion makes, highest first. 12000 Hz is not among them:
// the sound file stores it as 11025 Hz, so the module would play it slow.
inline constexpr int kConvertRates[] = {16000, 11025, 8000, 6000};
inline constexpr int kDefaultConvertRate = 16000;
inline constexpr double kDefaultPeakDbfs = -1.0;

struct ConvertOptions {
  int rate = kDefaultConvertRate;
  bool loudness = false;  // bring the integrated loudness to loudnessLufs
  double loudnessLufs = 0;
  bool peak = false;      // keep every sample at or below peakDbfs (always so with loudness)
  double peakDbfs = kDefaultPeakDbfs;
  bool trim = false;      // cut leading and trailing audio at or below trimDbfs
  double trimDbfs = 0;
  int searchWidth = 0;    // 0: the standard encoder; else the searching encoder's width
};

// What a first pass over one file learns: its length and, when trimmed, the
// stretch that is kept (otherwise the whole of it).
struct AudioScan {
  SourceFault fault = SourceFault::None;
  double faultSeconds = 0;  // where in the audio a fault was met
  int rate = 0;             // the file's sample rate
  int64_t samples = 0;      // all of its samples
  SampleWindow window;      // the samples kept, at the file's rate
  bool silent = false;      // trimmed, and nothing was above the level
};

// The share of a file's conversion done, 0..1, told between blocks: by the
// bytes of the file decoded so far in each of the readings it takes.
using ConvertShare = std::function<void(double share)>;

// On this thread: an OpenFailed fault leaves its reason in LastFileFailure,
// as AudioSource::Open does (so does ConvertAudio's). stop, when given, is
// asked between blocks; true ends the reading early, and the scan is then
// of no use.
AudioScan ScanAudio(const std::string& path, const ConvertOptions& options, const std::function<bool()>& stop = {},
                    const ConvertShare& share = {});

// Samples the scan's window becomes at rate Hz, and the sound file's data
// bytes for them (whole sample pairs, padded to whole pages).
int64_t ConvertedSamples(const AudioScan& scan, int rate);
int64_t ConvertedDataBytes(const AudioScan& scan, int rate);

struct ConvertReport {
  SourceFault fault = SourceFault::None;  // the input failed; nothing was written
  double faultSeconds = 0;
  bool silent = false;                    // trimmed to nothing; nothing was written
  SampleEncodeEnd end = SampleEncodeEnd::Done;
  int64_t dataBytes = 0;                  // the sound file's length - 16
  int64_t samples = 0;                    // samples encoded before the padding
  int64_t clamped = 0;                    // samples that did not fit 16 bits and were clamped
  double integratedLufs = 0;              // measured before the gain, when measured
  GainChoice gain;
  bool Done() const { return fault == SourceFault::None && !silent && end == SampleEncodeEnd::Done; }
};

// Turns path into the sound file soundPath. scan: the file's first pass
// when the caller has made one already (needed for trim; made here
// otherwise). stop is asked between blocks, in every reading of the file,
// and once more before the output takes the target's place; true abandons
// the conversion, and the target is as it was (end FeedFailed, no fault).
// End FeedFailed without a fault and without a stop: the file, decoded once
// more for the standard encoder, did not give the same number of samples
// (it changed meanwhile); nothing was written.
ConvertReport ConvertAudio(const std::string& path, const ConvertOptions& options, const AudioScan* scan,
                           const std::string& soundPath, const std::function<bool()>& stop,
                           const ConvertShare& share = {});

// Float samples (full scale 1.0) times gain into 16-bit samples, rounded to
// the nearest; those beyond -32768..32767 are clamped, never wrapped.
// Returns how many were clamped.
int64_t ToPcm16(const std::vector<float>& in, float gain, std::vector<int16_t>& out);
