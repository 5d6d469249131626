#include "convert/convert_set.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "files/app_dir.h"
#include "files/file_cause.h"
#include "files/file_routines.h"
#include "link/dir_image.h"
#include "link/memory_use.h"
#include "list/duration.h"
#include "list/list_import.h"
#include "sound/convert_notices.h"
#include "sound/sound_file.h"
#include "sound/wav_file.h"

namespace {

const char kUnsafeName[] = "文件名含有“\\”或控制字符，输出会写到download目录之外或弄乱列表文件，拒绝转换！";
const char kSameName[] = "与前面的文件同名，输出会覆盖前面的声音文件，拒绝转换！";
const char kTrimmedAway[] = "全部声音都不高于修剪电平，修剪后什么也不剩，拒绝转换！";

// The name must keep the output inside download/ and fit a list-file
// line: a "\" is a separator to every reader of rows, a CR or LF ends a line.
bool SafeBaseName(const std::string& base) {
  return std::none_of(base.begin(), base.end(), [](char c) {
    return c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
}

// The cause of a file that gives no audio: the system's reason when it
// could not be opened, none for what its contents are.
std::string FaultCause(SourceFault fault) { return fault == SourceFault::OpenFailed ? FileCause() : std::string(); }

// The set's pages at rate, directory included, weighed as plan and the
// window's gauge weigh a set.
int64_t TotalPages(const ConverterCalls& converter, const std::vector<SetFile>& files,
                   const std::vector<WeighedSound>& alongside, int rate) {
  std::vector<WeighedSound> sounds = alongside;
  for (const SetFile& f : files)
    if (f.refusal.empty()) sounds.push_back({converter.ConvertedDataBytes(f.scan, rate) / kSoundPageSize, rate});
  return WeighSoundSet(sounds).totalPages;
}

}  // namespace

std::vector<SetFile> SetFilesOf(const std::vector<std::string>& paths) {
  std::vector<SetFile> files;
  std::set<std::string> rows;
  for (const std::string& path : paths) {
    SetFile f;
    f.path = path;
    const std::string base = WavBaseName(path);
    f.row = ImportedRowPath(base);
    if (!SafeBaseName(base))
      f.refusal = kUnsafeName;
    else if (!rows.insert(f.row).second)
      f.refusal = kSameName;
    files.push_back(f);
  }
  return files;
}

ConvertSetEnd ConvertSet(const ConverterCalls& converter, std::vector<SetFile>& files, const ConvertSetPlan& plan,
                         const ConvertSetHooks& hooks) {
  ConvertSetEnd end;
  ConvertOptions options = plan.options;
  end.rate = options.rate;
  const auto refuse = [&](SetFile& f, const std::string& reason, const std::string& cause = {}) {
    f.refusal = reason;
    f.cause = cause;
    hooks.refused(f);
  };
  // The whole set refused: every file not refused already has the reason.
  const auto refuseAll = [&](const std::string& reason) {
    end.how = ConvertSetEnd::How::Refused;
    end.refusal = reason;
    for (SetFile& f : files)
      if (f.refusal.empty()) f.refusal = reason;
    return end;
  };
  for (SetFile& f : files)
    if (!f.refusal.empty()) hooks.refused(f);
  // A set fitted to one module, or listed in one list file, is one
  // module's set: more sounds than its directory has entries would give a
  // list that no list import, plan or download takes.
  const auto going = std::count_if(files.begin(), files.end(), [](const SetFile& f) { return f.refusal.empty(); });
  if ((plan.fit || plan.oneModule) &&
      static_cast<std::size_t>(going) + plan.alongside.size() > static_cast<std::size_t>(kSoundRowLimit))
    return refuseAll(ListImportNotice(ListImportEnd::Limit, {}));

  // A first pass where the rate must be chosen for all files together, or
  // where each file's sound must be found before it is cut out.
  if (plan.fit || options.trim) {
    hooks.begin("分析进度：", static_cast<int>(files.size()));
    for (SetFile& f : files) {
      if (hooks.stopped()) break;
      if (f.refusal.empty()) {
        ClearFileFailure();
        f.scan = converter.ScanAudio(f.path, options, hooks.stopped, hooks.within);
        f.scanned = true;
        // A stop ends the reading early: the scan tells nothing then.
        if (hooks.stopped()) break;
        if (f.scan.fault != SourceFault::None)
          refuse(f, converter.SourceFaultText(f.scan.fault, f.scan.faultSeconds), FaultCause(f.scan.fault));
        else if (f.scan.silent)
          refuse(f, kTrimmedAway);
      }
      hooks.step();
    }
    if (hooks.stopped()) {
      end.how = ConvertSetEnd::How::Stopped;
      return end;
    }
  }
  if (plan.fit) {
    const int64_t capacity = ModelPages(plan.model);
    int chosen = 0;
    for (int rate : kConvertRates)
      if (TotalPages(converter, files, plan.alongside, rate) <= capacity) {
        chosen = rate;
        break;
      }
    const int lowest = std::end(kConvertRates)[-1];
    if (chosen == 0) {
      const int64_t need = TotalPages(converter, files, plan.alongside, lowest);
      return refuseAll("即使以" + std::to_string(lowest) + "Hz转换，全部声音也需要" + std::to_string(need) + "页，超出" +
                       ModelName(plan.model) + "的容量" + std::to_string(capacity) + "页，还差" +
                       std::to_string(need - capacity) + "页，没有转换任何文件！");
    }
    options.rate = end.rate = chosen;
    hooks.chosen("选用采样频率" + std::to_string(chosen) + "Hz：全部声音共" +
                 std::to_string(TotalPages(converter, files, plan.alongside, chosen)) + "页（含目录16页），" +
                 ModelName(plan.model) + "的容量为" + std::to_string(capacity) + "页。");
  }

  hooks.begin("转换进度：", static_cast<int>(files.size()));
  for (SetFile& f : files) {
    if (f.refusal.empty()) {
      ClearFileFailure();
      const ConvertReport report =
          converter.ConvertAudio(f.path, options, f.scanned ? &f.scan : nullptr, FullPath(f.row), hooks.stopped,
                                 hooks.within);
      // A stop that came after the sound file took its place leaves it
      // whole: it is told as made, and the stop ends the next file.
      if (hooks.stopped() && !report.Done()) {
        // The sound file being made is not left behind; one made before
        // stays, as it is whole.
        refuse(f, kConvertStoppedNotice);
        end.how = ConvertSetEnd::How::Stopped;
        return end;
      }
      if (report.fault != SourceFault::None) {
        refuse(f, converter.SourceFaultText(report.fault, report.faultSeconds), FaultCause(report.fault));
      } else if (report.silent) {
        refuse(f, kTrimmedAway);
      } else if (report.end == SampleEncodeEnd::FeedFailed) {
        // Neither stopped nor refused by its decoder: the file did not give
        // the same audio when it was decoded once more.
        refuse(f, converter.SourceFaultText(SourceFault::OpenFailed), "changed while it was read: " + Shown(f.path));
      } else if (report.end != SampleEncodeEnd::Done) {
        refuse(f, kImportCreateFailedNotice, FileCause());
      } else {
        f.report = report;
        f.rate = options.rate;
        if (options.loudness && !report.gain.measured)
          f.warnings.push_back("警告：声音太短或太安静，无法测量响度，保持原来的电平。");
        if (report.clamped > 0)
          f.warnings.push_back("警告：" + std::to_string(report.clamped) + "个采样超出16位范围，已限幅。");
        f.made = true;
        hooks.made(f);
      }
    }
    hooks.step();
  }
  return end;
}
