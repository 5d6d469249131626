#pragma once
// A set of audio files into sound files under download/, as orvel-cli's
// convert and the window's drop both make them: each file's row and the
// refusals that need no decoding (a name that would leave download/ or
// spoil a list line, two files of one name), a first pass where the rate
// must be chosen for the whole set (fit) or each file's sound found
// (trim), then each conversion in turn, with the stop request between
// blocks. What the run says of each file is the caller's: it is told as
// each file is refused or made.
//
// The converter is reached through ConverterCalls, so that a program may
// link it (the window) or load it as a module when it converts (orvel-cli).
// This file links neither: it is built without the audio libraries.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "link/memory_use.h"

class ConverterCalls {
 public:
  virtual ~ConverterCalls() = default;
  virtual AudioScan ScanAudio(const std::string& path, const ConvertOptions& options, const std::function<bool()>& stop,
                              const ConvertShare& share) const = 0;
  virtual int64_t ConvertedDataBytes(const AudioScan& scan, int rate) const = 0;
  virtual ConvertReport ConvertAudio(const std::string& path, const ConvertOptions& options, const AudioScan* scan,
                                     const std::string& soundPath, const std::function<bool()>& stop,
                                     const ConvertShare& share) const = 0;
  virtual std::string SourceFaultText(SourceFault fault, double seconds = 0) const = 0;
};

// One input and what became of it.
struct SetFile {
  std::string path;
  std::string row;      // download\NAME.bin
  std::string refusal;  // the notice of a file refused; empty while it goes on
  std::string cause;    // the cause of that refusal, if any
  AudioScan scan;
  bool scanned = false;
  ConvertReport report;               // of a file made
  int rate = 0;                       // of a file made: its rate
  std::vector<std::string> warnings;  // of a file made: levelling that could not measure, clamping
  bool made = false;
};

struct ConvertSetHooks {
  // The progress of a pass: its caption (分析进度：, 转换进度：) and steps.
  std::function<void(const char* caption, int steps)> begin = [](const char*, int) {};
  std::function<void()> step = [] {};
  // The share of the step under way done, 0..1, told between blocks.
  std::function<void(double share)> within = [](double) {};
  std::function<bool()> stopped = [] { return false; };
  // A file refused (file.refusal, file.cause) or made (file.report,
  // file.warnings), as it happens.
  std::function<void(const SetFile&)> refused = [](const SetFile&) {};
  std::function<void(const SetFile&)> made = [](const SetFile&) {};
  // The rate fit chose, in a notice of its own.
  std::function<void(const std::string& notice)> chosen = [](const std::string&) {};
};

struct ConvertSetPlan {
  ConvertOptions options;
  bool fit = false;     // the highest rate at which the whole set fits model
  int model = 0;        // a model index, for fit
  bool oneModule = false;  // the set is one module's (fit, a list file): at most the list's rows
  // Sounds the set joins (the window's list): weighed with it by fit and
  // counted toward the list's rows.
  std::vector<WeighedSound> alongside;
};

struct ConvertSetEnd {
  enum class How { Done, Stopped, Refused } how = How::Done;
  std::string refusal;  // Refused: the whole set's, said once; every file not refused before has it too
  int rate = 0;         // the rate the files were made at
};

// The files made are those with made set, in order; a stop leaves the
// files made before it, and none half made.
ConvertSetEnd ConvertSet(const ConverterCalls& converter, std::vector<SetFile>& files, const ConvertSetPlan& plan,
                         const ConvertSetHooks& hooks);

// The inputs of paths, in order, each with its row.
std::vector<SetFile> SetFilesOf(const std::vector<std::string>& paths);

// The notices of a conversion.
inline constexpr char kConvertDoneNotice[] = "成功转换音频文件！";
inline constexpr char kConvertStoppedNotice[] = "用户强制终止，转换失败！";
