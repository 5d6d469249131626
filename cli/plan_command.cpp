// plan: what a set of sound files takes of the module, before a download
// is refused: each sound's pages and playing time, the total with the
// directory, and that total against the capacity of every model.
#include <algorithm>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/console.h"
#include "cli/command_line.h"
#include "cli/json_output.h"
#include "files/app_dir.h"
#include "files/file_routines.h"
#include "link/dir_image.h"
#include "link/download_set.h"
#include "link/memory_use.h"
#include "link/sound_layout.h"
#include "list/duration.h"
#include "list/list_import.h"
#include "list/list_lines.h"
#include "sound/sound_file.h"

namespace {

constexpr int kPlanBarCells = 30;

std::string Bar(int64_t pages, int64_t capacity) {
  const int64_t cells = std::min<int64_t>(kPlanBarCells, (pages * kPlanBarCells + capacity - 1) / capacity);
  std::string bar = "[";
  bar.append(static_cast<std::size_t>(cells), '#').append(static_cast<std::size_t>(kPlanBarCells - cells), '.') += "]";
  if (pages > capacity) bar += "+";
  return bar;
}

}  // namespace

int RunPlan(const CommandLine& line, Progress&) {
  const int model = line.model.value_or(-1);
  if (const int error = SetOperandsError(line, "plan")) return error;
  const bool fromList = IsListFileName(line.operands[0]);
  SetAppDirFrom(line);
  Tally tally("plan", "file");

  // One sound of the set that cannot be weighed: said, and in the JSON. The
  // others go on being checked, so that one run names every one to mend.
  const auto bad = [&](const std::string& path, const std::string& notice, const std::string& cause) {
    Notice(notice);
    Cause(cause);
    if (Output().json)
      Json().Add("path", path).Add("result", "failed").Add("error", notice).AddOrNull("cause", cause).Print();
    tally.Count(false);
  };
  // The set's own failure (the list file, the number of sounds).
  const auto badSet = [&](const std::string& notice, const std::string& cause) {
    Notice(notice);
    Cause(cause);
    if (Output().json)
      Json().Add("file", line.operands[0]).Add("result", "failed").Add("error", notice).AddOrNull("cause", cause).Print();
    tally.Count(false);
  };

  // The sounds in order, with the notice and cause of those already refused.
  struct Listed {
    std::string row;
    std::string notice, cause;
  };
  std::vector<Listed> listed;
  std::string setNotice, setCause;  // a failure of the whole set, said after its sounds
  if (fromList) {
    ListLineFailure failedLine;
    ClearFileFailure();
    const ListImportEnd end = ImportListFile(
        line.operands[0], [] {}, [&](const ListImportRow& row) { listed.push_back({row.path, {}, {}}); }, failedLine,
        [&](const ListLineFailure& failed) {
          listed.push_back({failed.path, ListLineFailedNotice(failed.path), ListLineCause(failed, line.operands[0])});
        });
    if (end != ListImportEnd::Done) {
      setNotice = ListImportNotice(end, failedLine.path);
      if (end == ListImportEnd::OpenFailed) setCause = FileCause();
    }
  } else if (line.operands.size() > static_cast<std::size_t>(kSoundRowLimit)) {
    // The download refuses such a set before anything else: nothing to weigh.
    const std::string limit = ListImportNotice(ListImportEnd::Limit, {});
    Notice(limit);
    for (const std::string& path : line.operands) {
      if (Output().json) Json().Add("path", path).Add("result", "failed").Add("error", limit).AddNull("cause").Print();
      tally.Count(false);
    }
    return tally.Finish();
  } else {
    for (const std::string& path : line.operands) listed.push_back({path, {}, {}});
  }

  // Each sound as the download would lay it out, with the download's checks.
  std::vector<WeighedSound> sounds;
  for (const Listed& l : listed) {
    if (!l.notice.empty()) {
      bad(l.row, l.notice, l.cause);
      continue;
    }
    SoundData data;
    ClearFileFailure();
    const SoundCheck check = OpenSoundData(fromList ? FullPath(l.row) : l.row, data);
    if (check == SoundCheck::OpenFailed) {
      bad(l.row, "打开文件 " + Shown(l.row) + " 失败！", FileCause());
      continue;
    }
    if (check == SoundCheck::Invalid) {
      bad(l.row, Shown(l.row) + " 不是有效的音频文件！", {});
      continue;
    }
    FileClose(data.handle);
    const WeighedSound s{data.pages, RowRateOfCode(data.rateCode)};
    const std::string duration = DurationText(static_cast<int32_t>(s.pages * kSoundPageSize), s.rate);
    Result(Shown(l.row) + "\t" + std::to_string(s.pages) + "\t" + duration);
    if (Output().json) {
      Json object;
      object.Add("path", l.row).Add("result", "ok").Add("pages", s.pages).Add("rate", s.rate);
      object.Add("duration", duration).AddNull("error").Print();
    }
    tally.Count(true);
    sounds.push_back(s);
  }
  if (!setNotice.empty()) badSet(setNotice, setCause);
  // A total without every sound would answer for a set the download refuses.
  if (tally.Failed() > 0) return tally.Finish();

  const bool terminal = StdoutIsTerminal();
  const MemoryUse use = WeighSoundSet(sounds);
  const int64_t total = use.totalPages;
  Result(std::string("合计") + "\t" + std::to_string(total) + "\t" + SecondsText(use.seconds));
  nlohmann::ordered_json models = nlohmann::ordered_json::array();
  for (int m = 0; m < kModelCount; ++m) {
    const ModelRoom room = RoomInModel(use, m);
    const std::string holds = room.Fits() ? "可容纳" : "容纳不下";
    if (terminal)
      Result(std::string(ModelName(m)) + " " + Bar(total, room.capacity) + " " + PercentText(total, room.capacity) + " " +
             std::to_string(total) + "/" + std::to_string(room.capacity) + "页 " + holds);
    else
      Result(std::string(ModelName(m)) + "\t" + std::to_string(room.capacity) + "\t" + PercentText(total, room.capacity) +
             "\t" + holds);
    models.push_back(Json().Add("model", ModelName(m)).Add("capacity", room.capacity).Add("fits", room.Fits()).Value());
  }
  const bool fits = model < 0 || RoomInModel(use, model).Fits();
  if (Output().json) {
    Json object;
    object.Add("total_pages", total).Add("duration", SecondsText(use.seconds)).Add("models", models);
    if (model < 0)
      object.AddNull("model").AddNull("fits");
    else
      object.Add("model", ModelName(model)).Add("fits", fits);
    object.Print();
  }
  if (model >= 0) {
    const ModelRoom room = RoomInModel(use, model);
    if (fits)
      Notice(std::string(ModelName(model)) + "可容纳全部声音，还剩" + std::to_string(room.freePages) + "页。");
    else
      Notice("超出了所选产品型号" + std::string(ModelName(model)) + "的存储容量，还差" + std::to_string(-room.freePages) +
             "页！");
  }
  const int status = tally.Finish();
  return fits ? status : kExitFailed;
}
