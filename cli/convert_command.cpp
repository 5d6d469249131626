// convert: any audio file into a sound file under DIR/download, through the
// conversion chain in front of import's own encoder and sound-file writer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "convert/convert_loader.h"
#include "cli/json_output.h"
#include "convert/convert.h"
#include "convert/convert_set.h"
#include "files/app_dir.h"
#include "files/file_routines.h"
#include "files/safe_write.h"
#include "link/dir_image.h"
#include "list/duration.h"
#include "list/list_export.h"
#include "list/list_import.h"
#include "list/list_lines.h"
#include "sound/convert_notices.h"
#include "sound/wav_file.h"

namespace {

// The row the window would add, as import prints it.
std::string RowLine(const std::string& row, int64_t dataBytes, int rate) {
  return Shown(row) + "\t" + std::to_string(dataBytes) + "\t" + std::to_string(rate) + "\t" +
         DurationText(static_cast<int32_t>(dataBytes), rate);
}

std::filesystem::path PathOf(const std::string& utf8) { return std::u8string(utf8.begin(), utf8.end()); }

// A file that is there may be replaced by the list only when it is a list
// already: named .lst, and every line one the list import could take (no
// NUL byte, none longer than a line may be). Audio, a sound file or any
// other file of the user's is never written over.
bool IsListFile(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(PathOf(path), error)) return false;
  if (!EndsWithAnyCase(path, ".lst")) return false;
  const int handle = FileOpen(path, 0);
  if (handle < 0) return true;  // unreadable: its write says why
  ListLineSplitter lines;
  bool clean = true;
  unsigned char buffer[4096];
  const auto fault = [&] { return ListLineFaultOf(lines.Line(), lines.Overlong()) != ListLineFault::None; };
  for (int n; clean && (n = FileRead(handle, buffer, sizeof buffer)) > 0;)
    for (int i = 0; clean && i < n; ++i)
      if (lines.Feed(buffer[i]) && fault()) clean = false;
  if (clean && lines.Finish() && fault()) clean = false;
  FileClose(handle);
  return clean;
}

// Why --list may not be written, before anything is made: it names one of
// the files to convert, a sound file the run makes, or a file there that is
// not a list. Empty when it may.
std::string ListTargetRefusal(const std::string& list, const std::vector<SetFile>& files) {
  for (const SetFile& f : files) {
    if (SameFile(list, f.path)) return "--list " + Shown(list) + " is " + Shown(f.path) + ", one of the files to convert";
    if (!f.row.empty() && SameFile(list, FullPath(f.row)))
      return "--list " + Shown(list) + " is the sound file made of " + Shown(f.path);
  }
  if (FileExists(list) && !IsListFile(list))
    return "--list " + Shown(list) + " is there and is not a list file: it would be written over";
  return {};
}

}  // namespace

int RunConvert(const CommandLine& line, Progress& progress) {
  if (line.operands.empty()) return UsageError("convert", "no audio file given");
  ConvertOptions options;
  options.rate = line.rate.value_or(kDefaultConvertRate);
  if ((options.loudness = line.loudness.has_value())) options.loudnessLufs = *line.loudness;
  if ((options.peak = line.peak.has_value())) options.peakDbfs = *line.peak;
  if ((options.trim = line.trim.has_value())) options.trimDbfs = *line.trim;
  options.searchWidth = line.searchWidth;
  SetAppDirFrom(line);
  std::vector<SetFile> files = SetFilesOf(line.operands);
  if (line.list)
    if (const std::string refused = ListTargetRefusal(*line.list, files); !refused.empty())
      return UsageError("convert", refused);
  std::string unloaded;
  const Converter* const converter = Converter::Load(unloaded);
  if (!converter) {
    Notice("orvel-cli convert cannot load its converter (orvel-convert.so, with FFmpeg, libsoxr and libebur128); "
           "use orvel-cli import");
    Cause(unloaded);
    return kExitFailed;
  }
  EnsureWorkDir("download");
  CatchStopSignals();

  Tally tally("convert", "file");
  const auto failedJson = [](const std::string& path, const std::string& reason, const std::string& cause) {
    if (Output().json)
      Json().Add("file", path).Add("result", "failed").Add("error", reason).AddOrNull("cause", cause).Print();
  };
  std::vector<std::string> made;
  ConvertSetHooks hooks;
  hooks.begin = [&progress](const char* caption, int steps) { progress.Begin(caption, steps); };
  hooks.step = [&progress] { progress.Step(); };
  hooks.stopped = StopRequested;
  hooks.refused = [&](const SetFile& f) {
    Notice(f.path, f.refusal);
    Cause(f.cause);
    failedJson(f.path, f.refusal, f.cause);
    tally.Count(false);
  };
  hooks.chosen = [](const std::string& notice) { Notice(notice); };
  ConvertSetPlan plan;
  plan.options = options;
  plan.fit = line.fit;
  plan.model = line.model.value_or(0);
  plan.oneModule = line.list.has_value();
  hooks.made = [&](const SetFile& f) {
    const ConvertReport& report = f.report;
    const int rate = f.rate;
    Result(RowLine(f.row, report.dataBytes, rate));
    Notice(f.path, kConvertDoneNotice);
    for (const std::string& w : f.warnings) Notice(f.path, w);
    if (Output().json) {
      Json object;
      object.Add("file", f.path).Add("result", "ok").Add("path", f.row).Add("bytes", report.dataBytes);
      object.Add("rate", rate).Add("duration", DurationText(static_cast<int32_t>(report.dataBytes), rate));
      object.Add("clamped", report.clamped);
      if (options.loudness || options.peak) object.Add("gain_db", 20 * std::log10(report.gain.gain), 2);
      object.AddOrNull("warning", f.warnings.empty() ? std::string() : f.warnings.front());
      object.AddNull("error").AddNull("cause").Print();
    }
    tally.Count(true);
    made.push_back(f.row);
  };
  const ConvertSetEnd end = ConvertSet(*converter, files, plan, hooks);
  if (end.how == ConvertSetEnd::How::Stopped) {
    // A stop in the first pass cut no file short: it is said on its own.
    if (std::none_of(files.begin(), files.end(), [](const SetFile& f) { return f.refusal == kConvertStoppedNotice; }))
      Notice(kConvertStoppedNotice);
    tally.Finish();
    EndByStopSignal();
  }
  if (end.how == ConvertSetEnd::How::Refused) {
    // Said once, and in the JSON object of every file not refused already,
    // and of the list file, which is not made either (one there already
    // stays as it was).
    Notice(end.refusal);
    for (const SetFile& f : files) {
      if (f.refusal != end.refusal) continue;
      failedJson(f.path, end.refusal, {});
      tally.Count(false);
    }
    if (Output().json && line.list)
      Json().Add("list", *line.list).Add("result", "failed").Add("rows", 0).Add("error", end.refusal).AddNull("cause").Print();
    return tally.Finish();
  }

  if (line.list && made.empty()) {
    // Nothing to list: a list there already is left as it was.
    const std::string cause = "no sound was made";
    Notice(*line.list, kListFailedNotice);
    Cause(cause);
    if (Output().json)
      Json().Add("list", *line.list).Add("result", "failed").Add("rows", 0).Add("error", kListFailedNotice).Add("cause", cause).Print();
  } else if (line.list) {
    const std::string listPath = *line.list;
    const ListExportResult list = ExportListFile(listPath, made);
    Notice(listPath, list.notice);
    Cause(list.cause);
    if (Output().json) {
      Json object;
      object.Add("list", listPath).Add("result", list.written ? "ok" : "failed").Add("rows", static_cast<int>(made.size()));
      object.AddOrNull("error", list.written ? "" : list.notice).AddOrNull("cause", list.cause).Print();
    }
    if (!list.written) tally.Count(false);
  }
  return tally.Finish();
}
