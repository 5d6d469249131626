// The searching encoder against the standard one: SNR and segmental SNR of
// what the module's decoder plays, clip by clip, at each search width, with
// the speed of the search in times real time; beside them the same figures
// for other encoders' decoded output (ffmpeg's, made by
// bench/search_bench.sh), read from CLIP.LABEL.wav next to each clip.
//
//   search_bench [--widths 1,2,4,...] [--compare LABEL[/BASE]]... [--check W|default] CLIP.wav...
//
// --compare LABEL/BASE adds the gain of LABEL over BASE (both decoded files)
// to the table. --check W exits 1 unless, at width W: the mean SNR gain over
// the standard encoder is at least 0.5 dB above the mean gain of the last
// --compare pair, no clip is worse than with the standard encoder, and the
// search runs at 30 times real time or more; "default" stands for the
// default width.
//
// Speed is the search's own time on this thread's CPU clock (the machine is
// shared), best of three runs; audio at the clip's rate.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sound/adpcm.h"
#include "sound/adpcm_search.h"

namespace {

struct Clip {
  std::string path;
  unsigned rate = 0;
  std::vector<int16_t> samples;
};

uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// 16-bit mono PCM WAV; chunks walked with their pad bytes.
std::optional<Clip> ReadWav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  Clip clip{path, 0, {}};
  bool pcm16 = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = Le32(&bytes[at + 4]);
    const std::size_t body = at + 8;
    if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && size >= 16 && body + 16 <= bytes.size()) {
      clip.rate = Le32(&bytes[body + 4]);
      pcm16 = bytes[body] == 1 && bytes[body + 2] == 1 && bytes[body + 14] == 16;
    } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
      const std::size_t end = std::min<std::size_t>(bytes.size(), body + size);
      for (std::size_t i = body; i + 1 < end; i += 2)
        clip.samples.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
      break;
    }
    at = body + size + (size & 1);
  }
  if (!pcm16 || clip.samples.empty()) return std::nullopt;
  return clip;
}

struct Quality {
  double snr = 0;
  double segmental = 0;
};

// SNR over the whole clip, and the mean SNR of 16 ms frames, each held to
// -10..35 dB, leaving out frames of near silence (below -60 dBFS), where a
// ratio says nothing about what is heard.
Quality Measure(const std::vector<int16_t>& x, const std::vector<int16_t>& y, unsigned rate) {
  const std::size_t n = std::min(x.size(), y.size());
  const std::size_t frame = rate * 16 / 1000;
  const double silence = frame * std::pow(32768.0 * 1e-3, 2);
  double signal = 0, noise = 0, segmentSum = 0;
  int segments = 0;
  for (std::size_t start = 0; start < n; start += frame) {
    double s = 0, e = 0;
    for (std::size_t i = start; i < std::min(n, start + frame); ++i) {
      s += double(x[i]) * x[i];
      e += (double(x[i]) - y[i]) * (double(x[i]) - y[i]);
    }
    signal += s;
    noise += e;
    if (s >= silence) {
      segmentSum += std::clamp(10 * std::log10(s / std::max(e, 1.0)), -10.0, 35.0);
      ++segments;
    }
  }
  return {10 * std::log10(signal / std::max(noise, 1.0)), segments ? segmentSum / segments : 0};
}

std::vector<int16_t> Decode(const std::vector<uint8_t>& codes) {
  std::vector<int16_t> out(codes.size());
  AdpcmCodecState codec;
  for (std::size_t i = 0; i < codes.size(); ++i) out[i] = AdpcmDecode(codec, codes[i]);
  return out;
}

std::vector<uint8_t> EncodeStandard(const std::vector<int16_t>& x) {
  std::vector<uint8_t> codes(x.size());
  AdpcmCodecState codec;
  for (std::size_t i = 0; i < x.size(); ++i) codes[i] = AdpcmEncode(codec, x[i]);
  return codes;
}

double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The search's codes, and its best time of three on this thread's clock.
std::vector<uint8_t> EncodeSearched(const std::vector<int16_t>& x, int width, double& seconds) {
  std::vector<uint8_t> codes;
  seconds = 1e30;
  for (int run = 0; run < 3; ++run) {
    codes.clear();
    codes.reserve(x.size());
    const double start = ThreadSeconds();
    AdpcmSearch search(width);
    // Fed as a file is read: a buffer at a time.
    for (std::size_t at = 0; at < x.size(); at += 512)
      search.Feed(x.data() + at, std::min<std::size_t>(512, x.size() - at), codes);
    search.Finish(codes);
    seconds = std::min(seconds, ThreadSeconds() - start);
  }
  return codes;
}

std::vector<int> ParseWidths(const std::string& text) {
  std::vector<int> widths;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) widths.push_back(std::stoi(item));
  return widths;
}

std::string Stem(const std::string& path) { return path.size() > 4 ? path.substr(0, path.size() - 4) : path; }
std::string Name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return Stem(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> widths = {1, 2, 4, 8, 16, 32, 64};
  std::vector<std::pair<std::string, std::string>> compares;  // label, base ("" for none)
  std::vector<std::string> paths;
  int checkWidth = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--widths" && i + 1 < argc) {
      widths = ParseWidths(argv[++i]);
    } else if (a == "--compare" && i + 1 < argc) {
      const std::string c = argv[++i];
      const std::size_t slash = c.find('/');
      compares.emplace_back(c.substr(0, slash), slash == std::string::npos ? "" : c.substr(slash + 1));
    } else if (a == "--check" && i + 1 < argc) {
      const std::string w = argv[++i];
      checkWidth = w == "default" ? kSearchWidthDefault : std::stoi(w);
    } else {
      paths.push_back(a);
    }
  }
  if (paths.empty()) {
    std::fprintf(stderr, "usage: search_bench [--widths 1,2,4] [--compare LABEL[/BASE]]... [--check W|default] CLIP.wav...\n");
    return 2;
  }
  if (checkWidth && std::find(widths.begin(), widths.end(), checkWidth) == widths.end()) widths.push_back(checkWidth);

  std::map<int, double> gainSum, secondsAt;
  std::map<std::string, double> compareGainSum;
  double audioSeconds = 0;
  bool noneWorse = true;
  std::printf("%-10s %-18s %8s %8s %8s\n", "clip", "encoder", "SNR dB", "gain dB", "segSNR");
  for (const std::string& path : paths) {
    const std::optional<Clip> clip = ReadWav(path);
    if (!clip) {
      std::fprintf(stderr, "%s: not a 16-bit mono PCM WAV file\n", path.c_str());
      return 2;
    }
    const std::vector<int16_t>& x = clip->samples;
    audioSeconds += double(x.size()) / clip->rate;
    const Quality standard = Measure(x, Decode(EncodeStandard(x)), clip->rate);
    const std::string name = Name(path);
    std::printf("%-10s %-18s %8.2f %8s %8.2f\n", name.c_str(), "standard", standard.snr, "", standard.segmental);
    for (int width : widths) {
      double seconds = 0;
      const Quality q = Measure(x, Decode(EncodeSearched(x, width, seconds)), clip->rate);
      const std::string label = "best, width " + std::to_string(width);
      std::printf("%-10s %-18s %8.2f %+8.2f %8.2f\n", name.c_str(), label.c_str(), q.snr, q.snr - standard.snr,
                  q.segmental);
      gainSum[width] += q.snr - standard.snr;
      secondsAt[width] += seconds;
      if (width == checkWidth && q.snr < standard.snr) noneWorse = false;
    }
    std::map<std::string, Quality> other;
    for (const auto& [label, base] : compares)
      for (const std::string& l : {label, base}) {
        if (l.empty() || other.count(l)) continue;
        const std::optional<Clip> decoded = ReadWav(Stem(path) + "." + l + ".wav");
        if (!decoded) {
          std::fprintf(stderr, "%s: missing or unreadable\n", (Stem(path) + "." + l + ".wav").c_str());
          return 2;
        }
        other[l] = Measure(x, decoded->samples, clip->rate);
      }
    for (const auto& [label, base] : compares) {
      const Quality q = other[label];
      if (base.empty()) {
        std::printf("%-10s %-18s %8.2f %8s %8.2f\n", name.c_str(), label.c_str(), q.snr, "", q.segmental);
      } else {
        const double gain = q.snr - other[base].snr;
        compareGainSum[label] += gain;
        std::printf("%-10s %-18s %8.2f %+8.2f %8.2f  (gain over %s)\n", name.c_str(), label.c_str(), q.snr, gain,
                    q.segmental, base.c_str());
      }
    }
  }

  const double clips = double(paths.size());
  std::printf("\n%-8s %14s %14s\n", "width", "mean gain dB", "x real time");
  for (int width : widths)
    std::printf("%-8d %+14.2f %14.1f\n", width, gainSum[width] / clips, audioSeconds / secondsAt[width]);
  for (const auto& [label, base] : compares)
    if (!base.empty())
      std::printf("%-18s mean gain over %s: %+.2f dB\n", label.c_str(), base.c_str(), compareGainSum[label] / clips);

  if (!checkWidth) return 0;
  const double gain = gainSum[checkWidth] / clips;
  const double speed = audioSeconds / secondsAt[checkWidth];
  double target = 0.5;
  for (auto it = compares.rbegin(); it != compares.rend(); ++it)
    if (!it->second.empty()) {
      target += compareGainSum[it->first] / clips;
      break;
    }
  const bool met = gain >= target && noneWorse && speed >= 30;
  std::printf("\nwidth %d: mean gain %+.2f dB (target %+.2f), %s clip worse than standard, %.1f x real time "
              "(target 30): %s\n",
              checkWidth, gain, target, noneWorse ? "no" : "some", speed, met ? "met" : "MISSED");
  return met ? 0 : 1;
}
