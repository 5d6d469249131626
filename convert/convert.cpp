#include "convert/convert.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "convert/read_ahead.h"
#include "convert/resample.h"
#include "files/file_routines.h"
#include "sound/adpcm.h"
#include "sound/sound_file.h"

namespace {

// The first further try at holding the peak ceiling on the decoded samples
// aims this much below what the overshoot alone asks, and each one after it
// twice as far below in dB: the decoded peak moves in the codec's steps, so
// a gain lowered a little can leave it where it was.
constexpr double kCeilingBackOff = 0.998;

// The largest magnitude the module's decoder gives for the sound file open
// as file (its codes from the header on), full scale 1.0.
double DecodedPeak(int file) {
  FileSeek(file, kSoundHeaderSize, 0);
  AdpcmCodecState state;
  uint8_t codes[4096];
  int16_t samples[2 * sizeof codes];
  int peak = 0;
  for (int got; (got = FileRead(file, codes, sizeof codes)) > 0;) {
    AdpcmDecodeSamples(state, codes, static_cast<std::size_t>(got), samples);
    for (int i = 0; i < 2 * got; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
  }
  return peak / 32768.0;
}

double Seconds(int64_t samples, int rate) { return rate > 0 ? static_cast<double>(samples) / rate : 0; }

// Where in the file the chain's fault was met.
double FaultSeconds(const ReadAhead& chain) { return Seconds(chain.Delivered(), chain.SourceRate()); }

}  // namespace

AudioScan ScanAudio(const std::string& path, const ConvertOptions& options, const std::function<bool()>& stop,
                    const ConvertShare& share) {
  AudioScan scan;
  AudioSource source;
  if (!source.Open(path)) {
    scan.fault = source.Fault();
    return scan;
  }
  scan.rate = source.Rate();
  TrimScanner trim(options.trimDbfs);
  std::vector<float> block;
  while (source.Next(block)) {
    trim.Add(block);
    if (share) share(source.Share());
    if (stop && stop()) return scan;
  }
  if (source.Fault() != SourceFault::None) {
    scan.fault = source.Fault();
    scan.faultSeconds = Seconds(source.Delivered(), scan.rate);
    return scan;
  }
  scan.samples = trim.Total();
  scan.window = options.trim ? trim.Window(scan.rate) : SampleWindow{0, scan.samples};
  scan.silent = options.trim && !trim.FoundSound();
  return scan;
}

int64_t ConvertedSamples(const AudioScan& scan, int rate) { return ResampledLength(scan.window.Length(), scan.rate, rate); }

int64_t ConvertedDataBytes(const AudioScan& scan, int rate) {
  const int64_t bytes = ConvertedSamples(scan, rate) / 2;
  return (bytes + kSoundPageSize - 1) / kSoundPageSize * kSoundPageSize;
}

int64_t ToPcm16(const std::vector<float>& in, float gain, std::vector<int16_t>& out) {
  out.resize(in.size());
  int64_t clamped = 0;
  const float scale = 32768.0f * gain;
  // Adding and taking away 1.5 * 2^23 rounds a float of magnitude below 2^22
  // to the nearest integer, ties to even, as nearbyint does in the default
  // rounding mode, without a call into the maths library per sample.
  constexpr float kRound = 12582912.0f;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const float v = in[i] * scale;
    if (v >= 32767.5f) {  // rounds to 32768 or more
      out[i] = 32767;
      ++clamped;
    } else if (v < -32768.5f) {  // rounds to -32769 or less
      out[i] = -32768;
      ++clamped;
    } else if (v == v) {
      out[i] = static_cast<int16_t>((v + kRound) - kRound);
    } else {
      out[i] = 0;  // not a number: nothing a decoder should give
    }
  }
  return clamped;
}

// Samples handed to the encoder at a time (the searching encoder's own block).
constexpr std::size_t kFeedPiece = 4096;

ConvertReport ConvertAudio(const std::string& path, const ConvertOptions& options, const AudioScan* givenScan,
                           const std::string& soundPath, const std::function<bool()>& stop,
                           const ConvertShare& share) {
  ConvertReport report;
  // The readings this conversion takes, each an equal part of its share;
  // readings again after the encoding (the never-worse fallback, the
  // ceiling's retries) tell the last part again.
  const bool ownScanPass = options.trim && !givenScan;
  const bool measurePass = options.loudness || options.peak;
  const int readings = 1 + (ownScanPass ? 1 : 0) + (measurePass ? 1 : 0);
  int reading = 0;
  const auto told = [&](double part) {
    if (share) share((reading + part) / readings);
  };
  AudioScan ownScan;
  const AudioScan* scan = givenScan;
  if (ownScanPass) {
    ownScan = ScanAudio(path, options, stop, told);
    if (stop()) {
      report.end = SampleEncodeEnd::FeedFailed;
      return report;
    }
    scan = &ownScan;
    ++reading;
  }
  if (scan && scan->fault != SourceFault::None) {
    report.fault = scan->fault;
    report.faultSeconds = scan->faultSeconds;
    return report;
  }
  if (scan && scan->silent) {
    report.silent = true;
    return report;
  }
  const SampleWindow* window = scan && options.trim ? &scan->window : nullptr;

  // Measure pass: the loudness and peak of exactly what will be encoded.
  if (options.loudness || options.peak) {
    ReadAhead chain(options.rate, window);
    if (!chain.Open(path)) {
      report.fault = chain.Fault();
      return report;
    }
    LoudnessMeter meter(options.rate);
    std::vector<float> block;
    while (chain.Next(block)) {
      meter.Add(block);
      told(chain.Share());
      if (stop()) {
        report.end = SampleEncodeEnd::FeedFailed;
        return report;
      }
    }
    if (chain.Fault() != SourceFault::None) {
      report.fault = chain.Fault();
      report.faultSeconds = FaultSeconds(chain);
      return report;
    }
    ++reading;
    report.integratedLufs = meter.Integrated();
    report.gain = ChooseGain(report.integratedLufs, meter.Peak(), options.loudness, options.loudnessLufs,
                             options.peak || options.loudness ? options.peakDbfs : 0);
  }

  const bool ceiling = options.peak || options.loudness;
  const double ceilingLevel = std::pow(10.0, options.peakDbfs / 20);
  double backOff = kCeilingBackOff;
  while (true) {
    std::optional<ReadAhead> chain(std::in_place, options.rate, window);
    if (!chain->Open(path)) {
      report.fault = chain->Fault();
      return report;
    }
    const auto gain = static_cast<float>(report.gain.gain);
    std::vector<float> block;
    report.clamped = 0;
    bool stopped = false;
    SampleFeed feed;
    // The chain's blocks are handed on in pieces, the stop asked before
    // each: a block takes the searching encoder some 30 ms, and a window
    // that pumps its events at each ask stays within its repaint bound even
    // on a busy machine.
    std::vector<int16_t> converted;
    std::size_t handed = 0;
    feed.next = [&](std::vector<int16_t>& pcm) {
      if ((stopped = stop())) return false;
      if (handed == converted.size()) {
        if (!chain->Next(block)) {  // the end: an empty pcm
          pcm.clear();
          return chain->Fault() == SourceFault::None;
        }
        told(chain->Share());
        report.clamped += ToPcm16(block, gain, converted);
        handed = 0;
      }
      const std::size_t piece = std::min(kFeedPiece, converted.size() - handed);
      pcm.assign(converted.begin() + static_cast<std::ptrdiff_t>(handed),
                 converted.begin() + static_cast<std::ptrdiff_t>(handed + piece));
      handed += piece;
      return true;
    };
    // The same samples again: the chain decoded once more from the start.
    feed.again = [&] {
      converted.clear();
      handed = 0;
      report.clamped = 0;
      chain.emplace(options.rate, window);
      return chain->Open(path);
    };
    // The module plays the decoder's samples, and the 4-bit codes overshoot
    // steep edges a little: the ceiling is checked on what was written,
    // before it replaces anything, and the gain lowered by the overshoot
    // until it holds. It comes to hold: the back-off squares at each try, so
    // within some twenty tries at worst the gain leaves nothing but silence.
    double decoded = 0;
    feed.keep = [&](int out) {
      if ((stopped = stop())) return false;
      if (!ceiling) return true;
      decoded = DecodedPeak(out);
      return decoded <= ceilingLevel;
    };
    report.end = EncodeSamplesToSound(feed, static_cast<uint8_t>(RateCodeOfWavRate(static_cast<uint32_t>(options.rate))),
                                      soundPath, report.dataBytes, report.samples, options.searchWidth);
    if (chain->Fault() != SourceFault::None) {
      report.fault = chain->Fault();
      report.faultSeconds = FaultSeconds(*chain);
    }
    if (report.end != SampleEncodeEnd::FeedFailed || stopped || report.fault != SourceFault::None ||
        decoded <= ceilingLevel)
      return report;
    report.gain.gain *= ceilingLevel / decoded * backOff;
    backOff *= backOff;
    report.gain.peakLimited = true;
  }
}
