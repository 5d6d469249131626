/*
 * Sorts dropped paths by kind, adds what it can to the caller's list and words one notice about
 * the outcome. AddDrop drives it: PlanDrop classifies the paths, then a list file is imported,
 * sound files are taken, audio is converted, and DropNotice turns the gathered DropResults into
 * text. The order matters, because the import replaces the rows, and the rows then standing decide
 * which later files are duplicates and how much room is left. Files travel as indices into the
 * plan's sorted paths, which lets refusals from different stages be put back in row order.
 */
#include "convert/drop_plan.h"

#include <algorithm>
#include <set>

#include "files/app_dir.h"
#include "link/dir_image.h"
#include "link/download_set.h"
#include "list/duration.h"
#include "list/list_import.h"
#include "list/name_order.h"
#include "list/sound_take.h"

namespace {

// path is a copy so that it can be trimmed: "music/" becomes "music" before its last part is
// taken, while a lone "/" is kept.
DropRefusal Refusal(int order, std::string path, const std::string& reason, const std::string& cause = {}) {
  // A folder may come with a separator at its end.
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return {order, std::string(PathLastPart(path)), reason, cause};
}

}  // namespace

DropPlan PlanDrop(const std::vector<std::string>& dropped, const std::function<bool(const std::string&)>& isFolder) {
  DropPlan plan;
  // Rows follow the names as a person reads them: 2 before 10.
  plan.paths = dropped;
  OrderByName(plan.paths);
  for (int i = 0; i < static_cast<int>(plan.paths.size()); ++i) {
    const std::string& path = plan.paths[i];
    // Tested before any name, so a folder called "x.bin" is refused rather than taken as a sound
    // file.
    if (isFolder(path)) {
      plan.refused.push_back(Refusal(i, path, kDropFolderNotice));
    } else if (IsListFileName(path)) {
      // The first list file in sorted order wins, whatever order the files were dropped in.
      if (plan.list == -1)
        plan.list = i;
      else
        plan.refused.push_back(Refusal(i, path, kDropOneListFileNotice));
    } else if (EndsWithAnyCase(path, ".bin")) {
      plan.sounds.push_back(i);
    } else {
      plan.audio.push_back(i);
    }
  }
  return plan;
}

// Files refused earlier, or here as already listed, use up no room. With rowsLeft 1 and three
// files of which the first is already listed, the second takes the one place and the third gets
// the row limit notice.
void LimitDropAudio(std::vector<SetFile>& files, const std::vector<std::string>& listed, int rowsLeft) {
  const std::set<std::string> named(listed.begin(), listed.end());
  for (SetFile& f : files) {
    if (!f.refusal.empty()) continue;
    if (named.count(FullPath(f.row)))
      f.refusal = kDropListedAlreadyNotice;
    else if (rowsLeft <= 0)
      f.refusal = kDropRowLimitNotice;
    else
      --rowsLeft;
  }
}

std::string DropNotice(const DropResults& r) {
  std::vector<DropRefusal> notAdded = r.notAdded;
  // Refusals arrive stage by stage; order is unique to each file, so the sort leaves no ties.
  std::sort(notAdded.begin(), notAdded.end(),
            [](const DropRefusal& a, const DropRefusal& b) { return a.order < b.order; });
  using How = ConvertSetEnd::How;
  std::vector<std::string> lines;
  if (r.listTaken) lines.push_back(r.listNotice);
  const std::string added = std::to_string(r.added);
  if (r.end.how == How::Stopped) {
    lines.push_back(kConvertStoppedNotice);
    if (r.added > 0) lines.push_back("在此之前完成的" + added + "个文件已加入列表。");
  } else if (r.end.how == How::Refused) {
    lines.push_back(r.end.refusal);
    if (r.added > 0) lines.push_back("已加入" + added + "个声音文件。");
  } else if (notAdded.empty() && r.made > 0) {
    // The plain success lines need an empty notAdded; after a partial success the counted heading
    // below takes their place.
    lines.push_back(kConvertDoneNotice);
  } else if (notAdded.empty() && r.added > 0) {
    lines.push_back("成功加入声音文件！");
  }
  if (r.made > 0 && !r.chosen.empty()) lines.push_back(r.chosen);
  lines.insert(lines.end(), r.warnings.begin(), r.warnings.end());
  if (!notAdded.empty()) {
    const std::string count = std::to_string(notAdded.size());
    // After a stop or a refused set the number added has already been told above, so the heading
    // then counts only the files left out.
    if (r.end.how == How::Done && r.added > 0)
      lines.push_back("已加入" + added + "个文件，以下" + count + "个文件没有加入：");
    else
      lines.push_back("以下" + count + "个文件没有加入：");
    for (const DropRefusal& n : notAdded)
      lines.push_back(n.name + "：" + n.reason + (n.cause.empty() ? "" : "（" + n.cause + "）"));
  }
  std::string notice;
  for (std::size_t i = 0; i < lines.size(); ++i) notice += (i > 0 ? "\n" : "") + lines[i];
  return notice;
}

std::string AddDrop(const std::vector<std::string>& dropped, ConvertSetPlan plan, DropList& list) {
  const DropPlan drop = PlanDrop(dropped, [&list](const std::string& path) { return list.IsFolder(path); });
  // Checked before the list is touched, so this return leaves its rows as they were.
  if (!drop.audio.empty() && plan.fit && (plan.model < 0 || plan.model >= kModelCount)) return kNoModelNotice;
  DropResults r;
  r.notAdded = drop.refused;

  // A list file first, as 导入列表 takes it: it replaces the list. Its
  // notice heads the one notice of the drop.
  if (drop.list != -1) {
    ListLineFailure failedLine;
    const ListImportEnd end = ImportListFile(
        drop.paths[drop.list], [&] { list.ClearRows(); },
        [&](const ListImportRow& row) { list.AddRow(row.path, row.dataBytes, row.rate); }, failedLine);
    r.listTaken = true;
    r.listNotice = ListImportNotice(end, failedLine.path);
  }

  // The files the rows name: "download/a.bin" and "download\a.bin" are one.
  std::set<std::string> listed;
  // Read after the import, so that a list just loaded counts towards duplicates and the limit.
  const std::vector<std::string> rows = list.Rows();
  for (const std::string& row : rows) listed.insert(FullPath(row));
  int rowCount = static_cast<int>(rows.size());

  // Sound files: listed where they are, or copied into download.
  for (const int i : drop.sounds) {
    const std::string& path = drop.paths[i];
    // Comes before TakeSoundFile, so nothing is taken for a file that has no row to go to.
    if (rowCount >= kSoundRowLimit) {
      r.notAdded.push_back(Refusal(i, path, kDropRowLimitNotice));
      continue;
    }
    const TakenSound taken = TakeSoundFile(path);
    if (!taken.refusal.empty()) {
      r.notAdded.push_back(Refusal(i, path, taken.refusal, taken.cause));
      continue;
    }
    // The insert both tests and records the path, so two dropped files that end at the same sound
    // file give one row.
    if (!listed.insert(FullPath(taken.row)).second) {
      r.notAdded.push_back(Refusal(i, path, kDropSoundListedNotice));
      continue;
    }
    list.AddRow(taken.row, taken.dataBytes, taken.rate);
    ++rowCount;
    ++r.added;
  }

  // Audio: converted as a set, each file listed once it is made.
  std::vector<std::string> audioPaths;
  for (const int i : drop.audio) audioPaths.push_back(drop.paths[i]);
  std::vector<SetFile> files = SetFilesOf(audioPaths);
  // listed and rowCount now include the sound files just taken, so audio whose result would land
  // on one of them is refused too.
  LimitDropAudio(files, std::vector<std::string>(listed.begin(), listed.end()), kSoundRowLimit - rowCount);
  plan.alongside = list.Weighed();
  // The converter is loaded only if at least one file is still free of a refusal.
  if (std::any_of(files.begin(), files.end(), [](const SetFile& f) { return f.refusal.empty(); })) {
    std::string unloaded;
    if (const ConverterCalls* converter = list.LoadConverter(unloaded)) {
      ConvertSetHooks hooks;
      // Each row is added as its file is made, so files finished before a stop stay in the list.
      // The hooks refer to locals of this function and must not be kept after Convert returns.
      hooks.made = [&](const SetFile& f) {
        list.AddRow(f.row, f.report.dataBytes, f.rate);
        ++r.made;
        for (const std::string& w : f.warnings) r.warnings.push_back(std::string(PathLastPart(f.path)) + "：" + w);
      };
      hooks.chosen = [&](const std::string& notice) { r.chosen = notice; };
      r.end = list.Convert(*converter, files, plan, hooks);
      r.added += r.made;
    } else {
      // Files refused earlier keep their own, more exact reason.
      for (SetFile& f : files)
        if (f.refusal.empty()) {
          f.refusal = kDropNoConverterNotice;
          f.cause = unloaded;
        }
    }
  }
  using How = ConvertSetEnd::How;
  // files[i] is matched to drop.audio[i] by place alone, so files must keep the length and order
  // of audioPaths.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const SetFile& f = files[i];
    const int order = drop.audio[i];
    // The whole set's refusal is told once, at the head of the notice.
    if (f.made || (r.end.how == How::Refused && f.refusal == r.end.refusal)) continue;
    // After a stop, the file it cut short and those never begun are left
    // out as much as any refused.
    if (r.end.how == How::Stopped && (f.refusal.empty() || f.refusal == kConvertStoppedNotice))
      r.notAdded.push_back(Refusal(order, drop.paths[order], kDropLeftByStopNotice));
    else if (!f.refusal.empty())
      r.notAdded.push_back(Refusal(order, drop.paths[order], f.refusal, f.cause));
  }
  return DropNotice(r);
}
