#pragma once
// Files dropped onto the window (or chosen with 加入音频文件…) and what
// becomes of them: the rows follow the names as a person reads them; a list
// file loads as 导入列表 loads one (one a drop); a sound file (.bin) is
// taken as it is; anything else is audio for the set conversion. Each file
// not added is told once, where it stood among the dropped ones, in the
// one notice the drop ends with.
//
// The list the files join, the converter and the progress of its run are
// the caller's, reached through DropList; this file asks nothing of Qt.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "convert/convert_set.h"
#include "link/memory_use.h"

// A dropped file that was not added.
struct DropRefusal {
  int order = 0;       // where it stands among the dropped files, in row order
  std::string name;    // its last part
  std::string reason;  // the notice
  std::string cause;   // the system's reason, if any
};

// What each dropped file is, before any is read.
struct DropPlan {
  std::vector<std::string> paths;  // the dropped files in row order
  int list = -1;                   // the list file taken, its place in paths; -1 none
  std::vector<int> sounds;         // sound files, taken as they are
  std::vector<int> audio;          // the set conversion's files
  std::vector<DropRefusal> refused;
};

// paths in row order, each sorted by kind: a folder and every list file
// after the first are refused. isFolder tells a folder.
DropPlan PlanDrop(const std::vector<std::string>& dropped, const std::function<bool(const std::string&)>& isFolder);

// Refuses, in files (the plan's audio, as SetFilesOf gives them), the ones
// whose sound file a row already names (listed: full paths) and, of those
// left, the ones past rowsLeft.
void LimitDropAudio(std::vector<SetFile>& files, const std::vector<std::string>& listed, int rowsLeft);

// What the drop did, for its notice.
struct DropResults {
  bool listTaken = false;
  std::string listNotice;  // the list import's, heading the notice
  int added = 0;           // rows added: sound files taken and made
  int made = 0;            // of those, files converted
  ConvertSetEnd end;
  std::string chosen;                  // the rate fit chose, when it did
  std::vector<std::string> warnings;   // "<name>：<warning>" of the files made
  std::vector<DropRefusal> notAdded;   // in any order
};

// The drop's closing notice, one line after another; empty when there is
// nothing to say.
std::string DropNotice(const DropResults& results);

// The list the drop adds to and the conversion's place to run.
class DropList {
 public:
  virtual ~DropList() = default;
  virtual bool IsFolder(const std::string& path) const = 0;
  // The rows (relative paths) as they stand now.
  virtual std::vector<std::string> Rows() const = 0;
  virtual void ClearRows() = 0;
  virtual void AddRow(const std::string& row, int64_t dataBytes, int rate) = 0;
  virtual std::vector<WeighedSound> Weighed() const = 0;
  // The converter, loaded; null with why when it cannot be.
  virtual const ConverterCalls* LoadConverter(std::string& why) = 0;
  // ConvertSet over files, with the caller's progress and stop added to
  // hooks (which tell the files made and the rate chosen).
  virtual ConvertSetEnd Convert(const ConverterCalls& converter, std::vector<SetFile>& files,
                                const ConvertSetPlan& plan, ConvertSetHooks hooks) = 0;
};

// Adds the dropped files to list with the conversion's settings (plan's
// options, fit and model; its alongside is the list's) and gives the
// closing notice. A drop with audio while fit has no model adds nothing.
std::string AddDrop(const std::vector<std::string>& dropped, ConvertSetPlan plan, DropList& list);

inline constexpr char kDropRowLimitNotice[] = "数量限制，不能继续导入文件！";
inline constexpr char kDropListedAlreadyNotice[] = "列表中已有同名的声音，转换会覆盖它的声音文件，没有加入！";
inline constexpr char kDropOneListFileNotice[] = "一次只能导入一个列表文件，没有导入！";
inline constexpr char kDropSoundListedNotice[] = "列表中已有这个声音文件，没有再加入！";
inline constexpr char kDropFolderNotice[] = "是文件夹，没有加入（请拖入其中的文件）！";
inline constexpr char kDropNoConverterNotice[] = "无法加载音频转换模块，没有转换！";
inline constexpr char kDropLeftByStopNotice[] = "转换已停止，没有转换！";
