// convert: any audio file into a sound file under DIR/download, through the
// conversion chain in front of import's own encoder and sound-file writer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/convert_loader.h"
#include "cli/command_line.h"
#include "cli/json_output.h"
#include "convert/convert.h"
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

const char kConvertDone[] = "成功转换音频文件！";
const char kConvertStopped[] = "用户强制终止，转换失败！";
const char kUnsafeName[] = "文件名含有“\\”或控制字符，输出会写到download目录之外或弄乱列表文件，拒绝转换！";
const char kSameName[] = "与前面的文件同名，输出会覆盖前面的声音文件，拒绝转换！";
const char kTrimmedAway[] = "全部声音都不高于修剪电平，修剪后什么也不剩，拒绝转换！";

// One input and what became of it.
struct Input {
  std::string path;
  std::string row;       // download\NAME.bin
  std::string refusal;   // empty while the file goes on
  AudioScan scan;
  bool scanned = false;
};

// The name must keep the output inside DIR/download and fit a list-file
// line: a "\" is a separator to every reader of rows, a CR or LF ends a line.
bool SafeBaseName(const std::string& base) {
  return std::none_of(base.begin(), base.end(), [](char c) {
    return c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
}

// The row the window would add, as import prints it.
std::string RowLine(const std::string& row, int64_t dataBytes, int rate) {
  return Shown(row) + "\t" + std::to_string(dataBytes) + "\t" + std::to_string(rate) + "\t" +
         DurationText(static_cast<int32_t>(dataBytes), rate);
}

int64_t TotalPages(const Converter& converter, const std::vector<Input>& inputs, int rate) {
  int64_t pages = static_cast<int64_t>(kDirPages);
  for (const Input& in : inputs)
    if (in.refusal.empty()) pages += converter.ConvertedDataBytes(in.scan, rate) / 256;
  return pages;
}

// The cause of a file that gives no audio: the system's reason when it
// could not be opened, none for what its contents are.
std::string FaultCause(SourceFault fault) { return fault == SourceFault::OpenFailed ? FileCause() : std::string(); }

}  // namespace

int RunConvert(const CommandLine& line, Progress& progress) {
  if (line.operands.empty()) return UsageError("convert", "no audio file given");
  ConvertOptions options;
  const int model = line.model.value_or(0);
  const bool fit = line.fit;
  options.rate = line.rate.value_or(kDefaultConvertRate);
  if ((options.loudness = line.loudness.has_value())) options.loudnessLufs = *line.loudness;
  if ((options.peak = line.peak.has_value())) options.peakDbfs = *line.peak;
  if ((options.trim = line.trim.has_value())) options.trimDbfs = *line.trim;
  options.searchWidth = line.searchWidth;
  std::string unloaded;
  const Converter* const converter = Converter::Load(unloaded);
  if (!converter) {
    Notice("orvel-cli convert cannot load its converter (orvel-convert.so, with FFmpeg, libsoxr and libebur128); "
           "use orvel-cli import");
    Cause(unloaded);
    return kExitFailed;
  }
  SetAppDirFrom(line);
  EnsureWorkDir("download");
  CatchStopSignals();

  std::vector<Input> inputs;
  std::set<std::string> rows;
  for (const std::string& path : line.operands) {
    Input in;
    in.path = path;
    const std::string base = WavBaseName(path);
    in.row = ImportedRowPath(base);
    if (!SafeBaseName(base))
      in.refusal = kUnsafeName;
    else if (!rows.insert(in.row).second)
      in.refusal = kSameName;
    inputs.push_back(in);
  }

  Tally tally("convert", "file");
  const auto refuse = [&tally](Input& in, const std::string& reason, const std::string& cause = {}) {
    in.refusal = reason;
    Notice(in.path, reason);
    Cause(cause);
    if (Output().json)
      Json().Add("file", in.path).Add("result", "failed").Add("error", reason).AddOrNull("cause", cause).Print();
    tally.Count(false);
  };
  // A refusal of the whole set: said once, and in the JSON object of every
  // file not refused already, and of the list file, which is not made
  // either (one there already stays as it was).
  const auto refuseAll = [&](const std::string& reason) {
    Notice(reason);
    for (Input& in : inputs) {
      if (!in.refusal.empty()) continue;
      in.refusal = reason;
      if (Output().json)
        Json().Add("file", in.path).Add("result", "failed").Add("error", reason).AddNull("cause").Print();
      tally.Count(false);
    }
    if (Output().json && line.list)
      Json().Add("list", *line.list).Add("result", "failed").Add("rows", 0).Add("error", reason).AddNull("cause").Print();
    return tally.Finish();
  };
  for (Input& in : inputs)
    if (!in.refusal.empty()) refuse(in, in.refusal);
  // A list file or a set fitted to one module is one module's set: more
  // sounds than its directory has entries would give a list that no list
  // import, plan or download takes.
  if ((fit || line.list) && inputs.size() > static_cast<std::size_t>(kSoundRowLimit))
    return refuseAll(ListImportNotice(ListImportEnd::Limit, {}));

  // A first pass where the rate must be chosen for all files together, or
  // where each file's sound must be found before it is cut out.
  if (fit || options.trim) {
    progress.Begin("分析进度：", static_cast<int>(inputs.size()));
    for (Input& in : inputs) {
      if (StopRequested()) break;
      if (in.refusal.empty()) {
        ClearFileFailure();
        in.scan = converter->ScanAudio(in.path, options);
        in.scanned = true;
        if (in.scan.fault != SourceFault::None)
          refuse(in, converter->SourceFaultText(in.scan.fault, in.scan.faultSeconds), FaultCause(in.scan.fault));
        else if (in.scan.silent)
          refuse(in, kTrimmedAway);
      }
      progress.Step();
    }
    if (StopRequested()) {
      Notice(kConvertStopped);
      tally.Finish();
      EndByStopSignal();
    }
  }
  if (fit) {
    const int64_t capacity = ModelPages(model);
    int chosen = 0;
    for (int rate : kConvertRates)
      if (TotalPages(*converter, inputs, rate) <= capacity) {
        chosen = rate;
        break;
      }
    const int lowest = std::end(kConvertRates)[-1];
    if (chosen == 0)
      return refuseAll("即使以" + std::to_string(lowest) + "Hz转换，全部声音也需要" +
                       std::to_string(TotalPages(*converter, inputs, lowest)) + "页，超出" + ModelName(model) +
                       "的容量" + std::to_string(capacity) + "页，还差" +
                       std::to_string(TotalPages(*converter, inputs, lowest) - capacity) + "页，没有转换任何文件！");
    options.rate = chosen;
    Notice("选用采样频率" + std::to_string(chosen) + "Hz：全部声音共" +
           std::to_string(TotalPages(*converter, inputs, chosen)) + "页（含目录16页），" + ModelName(model) + "的容量为" + std::to_string(capacity) + "页。");
  }

  std::vector<std::string> made;
  progress.Begin("转换进度：", static_cast<int>(inputs.size()));
  for (Input& in : inputs) {
    if (in.refusal.empty()) {
      ClearFileFailure();
      const ConvertReport report =
          converter->ConvertAudio(in.path, options, in.scanned ? &in.scan : nullptr, FullPath(in.row), StopRequested);
      // A stop that came after the sound file took its place leaves it
      // whole: it is told as made, and the stop ends the next file.
      if (StopRequested() && !report.Done()) {
        // The sound file being made is not left behind; one made before
        // stays, as it is whole.
        refuse(in, kConvertStopped);
        tally.Finish();
        EndByStopSignal();
      }
      if (report.fault != SourceFault::None) {
        refuse(in, converter->SourceFaultText(report.fault, report.faultSeconds), FaultCause(report.fault));
      } else if (report.silent) {
        refuse(in, kTrimmedAway);
      } else if (report.end == SampleEncodeEnd::FeedFailed) {
        // Neither stopped nor refused by its decoder: the file did not give
        // the same audio when it was decoded once more.
        refuse(in, converter->SourceFaultText(SourceFault::OpenFailed), "changed while it was read: " + Shown(in.path));
      } else if (report.end != SampleEncodeEnd::Done) {
        refuse(in, kImportCreateFailedNotice, FileCause());
      } else {
        std::vector<std::string> warnings;
        if (options.loudness && !report.gain.measured)
          warnings.push_back("警告：声音太短或太安静，无法测量响度，保持原来的电平。");
        if (report.clamped > 0)
          warnings.push_back("警告：" + std::to_string(report.clamped) + "个采样超出16位范围，已限幅。");
        Result(RowLine(in.row, report.dataBytes, options.rate));
        Notice(in.path, kConvertDone);
        for (const std::string& w : warnings) Notice(in.path, w);
        if (Output().json) {
          Json object;
          object.Add("file", in.path).Add("result", "ok").Add("path", in.row).Add("bytes", report.dataBytes);
          object.Add("rate", options.rate).Add("duration", DurationText(static_cast<int32_t>(report.dataBytes), options.rate));
          object.Add("clamped", report.clamped);
          if (options.loudness || options.peak) object.Add("gain_db", 20 * std::log10(report.gain.gain), 2);
          if (warnings.empty())
            object.AddNull("warning");
          else
            object.Add("warning", warnings.front());
          object.AddNull("error").AddNull("cause").Print();
        }
        tally.Count(true);
        made.push_back(in.row);
      }
    }
    progress.Step();
  }

  if (line.list) {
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
