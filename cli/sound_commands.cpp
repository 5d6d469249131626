// import, export and list: the window's WAV import, WAV export and list
// import, one file after another, on the same core functions.
#include <functional>
#include <map>
#include <string>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "cli/json_output.h"
#include "files/app_dir.h"
#include "files/file_routines.h"
#include "list/duration.h"
#include "list/list_import.h"
#include "sound/convert_notices.h"
#include "sound/sound_convert.h"
#include "sound/sound_file.h"
#include "sound/wav_export.h"
#include "sound/wav_file.h"
#include "sound/wav_import.h"

namespace {

// A row as the window shows it, its texts separated by tabs; the number
// leads when there is one.
std::string RowLine(const std::string& path, int64_t dataBytes, int rate) {
  return Shown(path) + "\t" + std::to_string(dataBytes) + "\t" + std::to_string(rate) + "\t" +
         DurationText(static_cast<int32_t>(dataBytes), rate);
}

ConvertProgress ShownOn(Progress& progress, const char* caption) {
  ConvertProgress shown;
  shown.begin = [&progress, caption](int steps) { progress.Begin(caption, steps); };
  shown.step = [&progress] { progress.Step(); };
  shown.stopped = StopRequested;
  return shown;
}

// The end of one file's conversion: notice, cause, JSON object.
bool Refused(const std::string& path, const std::string& notice, const std::string& cause) {
  Notice(path, notice);
  Cause(cause);
  if (Output().json)
    Json().Add("file", path).Add("result", "failed").Add("error", notice).AddOrNull("cause", cause).Print();
  return false;
}

// How one file of a run ended.
enum class FileEnd { Ok, Failed, Stopped };

FileEnd Ended(bool ok) { return ok ? FileEnd::Ok : FileEnd::Failed; }

// The sound files this run has made, each with the WAV file it came from.
using MadeFiles = std::map<std::string, std::string>;

FileEnd ImportOne(const std::string& path, int searchWidth, Progress& progress, MadeFiles& made) {
  progress.SetName(path);
  // Two WAV files of one name in different folders give one sound file:
  // the second would silently replace what the first made.
  const auto sameName = [&](const std::string& row, const std::string& output) -> std::string {
    const auto earlier = made.find(output);
    if (earlier == made.end()) return {};
    return "与" + Shown(earlier->second) + "的输出文件" + Shown(row) + "同名，不能覆盖本次导入的文件！";
  };
  const WavImportResult imported = ImportWav(path, searchWidth, ShownOn(progress, "导入进度："), sameName);
  if (imported.end == WavImportResult::End::Stopped) {
    Refused(path, imported.notice, imported.cause);
    return FileEnd::Stopped;
  }
  if (!imported.Done()) return Ended(Refused(path, imported.notice, imported.cause));
  const std::string& row = imported.row;
  const WavAudio& audio = imported.audio;
  const int64_t dataBytes = imported.dataBytes;
  made[imported.soundPath] = path;
  progress.Set(progress.Max());
  // The row shows the WAV file's own rate, 12000 Hz included; the module
  // knows no 12000 Hz and plays such a sound at 11025 Hz.
  const int rate = static_cast<int>(audio.rate);
  const int storedAs = kRateOfCode[RateCodeOfWavRate(audio.rate)];
  std::string warning;
  if (storedAs != rate)
    warning = "warning: " + std::to_string(rate) + " Hz is stored under the rate code of " + std::to_string(storedAs) +
              " Hz: the module will play it at " + std::to_string(storedAs) + " Hz, slower and lower";
  Result(RowLine(row, dataBytes, rate));
  Notice(path, imported.notice);
  if (!warning.empty()) Notice(path, warning);
  if (Output().json) {
    Json object;
    object.Add("file", path).Add("result", "ok").Add("path", row).Add("bytes", dataBytes).Add("rate", rate);
    object.Add("duration", DurationText(static_cast<int32_t>(dataBytes), rate));
    if (warning.empty())
      object.AddNull("warning");
    else
      object.Add("warning", warning);
    object.AddNull("error").AddNull("cause").Print();
  }
  return FileEnd::Ok;
}

// Where the WAV file of path goes: beside it, or into dir when one is given.
std::string ExportTarget(const std::string& path, const std::string& dir) {
  const std::string beside = ExportedWavPath(path);
  if (dir.empty()) return beside;
  return dir + (dir.back() == '/' ? "" : "/") + std::string(PathLastPart(beside));
}

FileEnd ExportOne(const std::string& path, const std::string& dir, Progress& progress) {
  progress.SetName(path);
  const std::string wav = ExportTarget(path, dir);
  const WavExportResult exported = ExportWav(path, path, wav, ShownOn(progress, "转换进度："));
  if (exported.end == WavExportResult::End::Stopped) {
    Refused(path, exported.notice, exported.cause);
    return FileEnd::Stopped;
  }
  if (!exported.Done()) return Ended(Refused(path, exported.notice, exported.cause));
  progress.Set(progress.Max());
  Notice(path, dir.empty() ? exported.notice : "转换WAV文件成功：" + Shown(wav));
  if (Output().json) Json().Add("file", path).Add("result", "ok").Add("wav", wav).AddNull("error").AddNull("cause").Print();
  return FileEnd::Ok;
}

// Runs one(path) for every file in turn. A stop signal ends the run at
// the file it cut short, or before the next one (said once either way),
// and then ends the process as the signal would have.
int EachFile(const std::vector<std::string>& paths, const char* command, const char* stoppedNotice,
             const std::function<FileEnd(const std::string&)>& one) {
  CatchStopSignals();
  Tally tally(command, "file");
  bool stopped = false;
  for (const std::string& path : paths) {
    if (StopRequested()) {
      Refused(path, stoppedNotice, {});
      tally.Count(false);
      stopped = true;
    } else {
      const FileEnd end = one(path);
      stopped = end == FileEnd::Stopped;
      tally.Count(end == FileEnd::Ok);
    }
    if (stopped) break;
  }
  const int status = tally.Finish();
  if (stopped) EndByStopSignal();
  return status;
}

}  // namespace

int RunImport(const CommandLine& line, Progress& progress) {
  if (line.operands.empty()) return UsageError("import", "no WAV file given");
  SetAppDirFrom(line);
  EnsureWorkDir("download");
  MadeFiles made;
  return EachFile(line.operands, "import", kImportStoppedNotice,
                  [&](const std::string& path) { return ImportOne(path, line.searchWidth, progress, made); });
}

int RunExport(const CommandLine& line, Progress& progress) {
  if (line.operands.empty()) return UsageError("export", "no sound file given");
  const std::string& dir = line.dir;
  if (!dir.empty()) MakeDirs(dir);  // a failure shows as the failure to create the WAV file
  return EachFile(line.operands, "export", kExportStoppedNotice,
                  [&](const std::string& path) { return ExportOne(path, dir, progress); });
}

int RunList(const CommandLine& line, Progress&) {
  if (line.operands.size() != 1) return UsageError("list", "give exactly one list file");
  SetAppDirFrom(line);
  int number = 0;
  ListLineFailure failedLine;
  ClearFileFailure();
  const ListImportEnd end = ImportListFile(
      line.operands[0], [] {},
      [&](const ListImportRow& row) {
        ++number;
        Result(std::to_string(number) + "\t" + RowLine(row.path, row.dataBytes, row.rate));
        if (Output().json) {
          Json object;
          object.Add("number", number).Add("result", "ok");
          object.Add("path", row.path).Add("bytes", row.dataBytes).Add("rate", row.rate);
          object.Add("duration", DurationText(static_cast<int32_t>(row.dataBytes), row.rate)).AddNull("error").Print();
        }
      },
      failedLine);
  const std::string notice = ListImportNotice(end, failedLine.path);
  Notice(notice);
  std::string cause;
  if (end == ListImportEnd::OpenFailed) cause = FileCause();
  if (end == ListImportEnd::LineFailed) cause = ListLineCause(failedLine, line.operands[0]);
  Cause(cause);
  if (Output().json && end != ListImportEnd::Done) {
    Json object;
    if (end == ListImportEnd::LineFailed)
      object.Add("number", number + 1).Add("result", "failed").Add("path", failedLine.path);
    else
      object.Add("file", line.operands[0]).Add("result", "failed");
    object.Add("error", notice).AddOrNull("cause", cause).Print();
  }
  Tally tally("list", "row");
  for (int i = 0; i < number; ++i) tally.Count(true);
  if (end != ListImportEnd::Done) tally.Count(false);
  return tally.Finish();
}
