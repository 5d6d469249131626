// plan: what a set of sound files takes of the module, before a download
// is refused: each sound's pages and playing time, the total with the
// directory, and that total against the capacity of every model.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app_dir.h"
#include "app/file_routines.h"
#include "cli/cli.h"
#include "cli/model_option.h"
#include "link/dir_image.h"
#include "link/sound_layout.h"
#include "list/duration.h"
#include "list/list_import.h"
#include "sound/sound_file.h"

namespace {

constexpr int kPlanBarCells = 30;

struct PlannedSound {
  std::string row;
  int64_t pages = 0;
  int rate = 0;
};

std::string Seconds(double seconds) {
  char text[32];
  // Tenths cut off, as the list shows durations.
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(static_cast<int64_t>(seconds * 10)) / 10);
  return text;
}

std::string Percent(int64_t pages, int64_t capacity) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(pages) / static_cast<double>(capacity));
  return text;
}

std::string Bar(int64_t pages, int64_t capacity) {
  const int64_t cells = std::min<int64_t>(kPlanBarCells, (pages * kPlanBarCells + capacity - 1) / capacity);
  std::string bar = "[";
  bar.append(static_cast<std::size_t>(cells), '#').append(static_cast<std::size_t>(kPlanBarCells - cells), '.') += "]";
  if (pages > capacity) bar += "+";
  return bar;
}

bool EndsWithLst(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".lst";
}

}  // namespace

int RunPlan(const Args& args, Progress&) {
  int model = -1;
  int failure = 0;
  if (!ParseModelOption(args, "plan", -1, model, failure)) return failure;
  if (args.operands.empty()) return UsageError("plan", "no list file or sound file given");
  const bool fromList = EndsWithLst(args.operands[0]);
  if (std::any_of(args.operands.begin(), args.operands.end(), EndsWithLst) && args.operands.size() > 1)
    return UsageError("plan", "a list file goes alone");
  SetAppDirFrom(args);

  std::vector<std::string> rows;
  std::vector<std::string> files;
  if (fromList) {
    std::string failedPath;
    const ListImportEnd end = ImportListFile(
        args.operands[0], [] {}, [&](const ListImportRow& row) { rows.push_back(row.path); }, failedPath);
    if (end != ListImportEnd::Done) {
      Notice(ListImportNotice(end, failedPath));
      return kExitFailed;
    }
    for (const std::string& row : rows) files.push_back(FullPath(row));
  } else {
    if (args.operands.size() > static_cast<std::size_t>(kSoundRowLimit)) {
      Notice("数量限制，不能继续导入文件！");
      return kExitFailed;
    }
    rows = files = args.operands;
  }

  // Each sound as the download would lay it out, with the download's checks.
  std::vector<PlannedSound> sounds;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SoundData data;
    const SoundCheck check = OpenSoundData(files[i], data);
    if (check == SoundCheck::OpenFailed) {
      Notice("打开文件 " + Shown(rows[i]) + " 失败！");
      Cause(FileCause());
      return kExitFailed;
    }
    if (check == SoundCheck::Invalid) {
      Notice(Shown(rows[i]) + " 不是有效的音频文件！");
      return kExitFailed;
    }
    FileClose(data.handle);
    sounds.push_back({rows[i], data.pages, RowRateOfCode(data.rateCode)});
  }

  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  int64_t total = static_cast<int64_t>(kDirPages);
  double seconds = 0;
  for (const PlannedSound& s : sounds) {
    const int64_t bytes = s.pages * kSoundPageSize;
    const std::string duration = DurationText(static_cast<int32_t>(bytes), s.rate);
    Result(Shown(s.row) + "\t" + std::to_string(s.pages) + "\t" + duration);
    if (Output().json) Json().Add("path", s.row).Add("pages", s.pages).Add("rate", s.rate).Add("duration", duration).Print();
    total += s.pages;
    seconds += 2.0 * static_cast<double>(bytes) / s.rate;
  }
  Result(std::string("合计") + "\t" + std::to_string(total) + "\t" + Seconds(seconds));
  std::string models = "[";
  for (int m = 0; m < kModelCount; ++m) {
    const int64_t capacity = ModelPages(m);
    const bool fits = total <= capacity;
    const std::string holds = fits ? "可容纳" : "容纳不下";
    if (terminal)
      Result(std::string(ModelName(m)) + " " + Bar(total, capacity) + " " + Percent(total, capacity) + " " +
             std::to_string(total) + "/" + std::to_string(capacity) + "页 " + holds);
    else
      Result(std::string(ModelName(m)) + "\t" + std::to_string(capacity) + "\t" + Percent(total, capacity) + "\t" + holds);
    if (m) models += ",";
    models += Json().Add("model", ModelName(m)).Add("capacity", capacity).Add("fits", fits).Text();
  }
  models += "]";
  const bool fits = model < 0 || total <= ModelPages(model);
  if (Output().json) {
    Json object;
    object.Add("total_pages", total).Add("duration", Seconds(seconds)).AddRaw("models", models);
    if (model < 0)
      object.AddNull("model").AddNull("fits");
    else
      object.Add("model", ModelName(model)).Add("fits", fits);
    object.Print();
  }
  if (model < 0) return kExitOk;
  const int64_t capacity = ModelPages(model);
  if (!fits) {
    Notice("超出了所选产品型号" + std::string(ModelName(model)) + "的存储容量，还差" + std::to_string(total - capacity) +
           "页！");
    return kExitFailed;
  }
  Notice(std::string(ModelName(model)) + "可容纳全部声音，还剩" + std::to_string(capacity - total) + "页。");
  return kExitOk;
}
