/*
 * Reads a list file in blocks, cuts it into lines and passes each line's sound to the row callback
 * once its header has been checked. For each completed line take() decides whether the import goes
 * on, and leaves the reason in end when it does not. A caller that supplies failed gets bad lines
 * there and the import continues; otherwise the first one is stored in failedLine and stops it.
 */
#include "list/list_import.h"

#include <algorithm>

#include "files/app_dir.h"
#include "files/file_cause.h"
#include "files/file_routines.h"
#include "list/duration.h"
#include "list/list_lines.h"
#include "sound/sound_file.h"

ListImportEnd ImportListFile(const std::string& listPath, const std::function<void()>& opened,
                             const std::function<void(const ListImportRow&)>& row, ListLineFailure& failedLine,
                             const std::function<void(const ListLineFailure&)>& failed) {
  const int list = FileOpen(listPath, 0);
  if (list == -1) return ListImportEnd::OpenFailed;
  // Called only after the open succeeded, so a caller that empties its list here keeps it when the
  // file cannot be opened.
  opened();

  int64_t remaining = FileSeek(list, 0, 2);
  FileSeek(list, 0, 0);
  ListLineSplitter lines;
  int rows = 0;
  // One line: false when the import ends at it (end says how).
  ListImportEnd end = ListImportEnd::Done;
  const auto take = [&]() {
    if (rows >= kSoundRowLimit) {
      end = ListImportEnd::Limit;
      return false;
    }
    const ListLineFailure line{ListLineText(lines.Line(), lines.Overlong()),
                               ListLineFaultOf(lines.Line(), lines.Overlong())};
    const std::string& path = line.path;
    // A line too long for the buffer, or holding a NUL, names no file the
    // tool could have written; it is refused like a file that cannot be opened.
    bool listed = line.fault == ListLineFault::None;
    SoundFileInfo info;
    // Without this, a line refused for its own content would still carry the file failure of an
    // earlier line.
    ClearFileFailure();  // a cause found below is this line's own
    if (listed) {
      const int sound = FileOpen(FullPath(path), 0);
      listed = sound != -1 && CheckSoundFile(sound, SoundReader::ListImport, info);
      if (sound != -1) FileClose(sound);
    }
    if (!listed && failed) {
      failed(line);
      // Reported lines use up the limit too: after 250 listed and 4 failed lines, the next line
      // ends the import with Limit.
      ++rows;
      return true;
    }
    if (!listed) {
      failedLine = line;
      end = ListImportEnd::LineFailed;
      return false;
    }
    row({path, info.dataBytes, RowRateOfCode(info.rateCode)});
    ++rows;
    return true;
  };
  unsigned char block[1024];  // the list file, a block at a time
  while (remaining > 0) {
    const int got = FileRead(list, block, static_cast<int>(std::min<int64_t>(remaining, sizeof block)));
    if (got <= 0) break;
    remaining -= got;
    for (int i = 0; i < got; ++i) {
      // The && matters: take() may run only when Feed has completed a line.
      if (lines.Feed(block[i]) && !take()) {
        FileClose(list);
        return end;
      }
    }
  }
  FileClose(list);
  // Handles a last line that no line break ended. The result of take() can be ignored, since end
  // already holds Limit or LineFailed if it stopped there.
  if (lines.Finish()) take();
  return end;
}

bool IsListFileName(const std::string& path) { return EndsWithAnyCase(path, ".lst"); }

std::string ListImportNotice(ListImportEnd end, std::string_view failedPath) {
  switch (end) {
    case ListImportEnd::Done: return "导入列表文件成功！";
    case ListImportEnd::OpenFailed: return "打开列表文件失败！";
    case ListImportEnd::Limit: return "数量限制，不能继续导入文件！";
    case ListImportEnd::LineFailed: return ListLineFailedNotice(failedPath);
  }
  return {};
}

std::string ListLineCause(const ListLineFailure& line, const std::string& listPath) {
  std::string why;
  switch (line.fault) {
    // The line itself was fine, so the cause is the recorded file failure. Ask before the import
    // takes its next line, which clears that record.
    case ListLineFault::None: return FileCause();
    case ListLineFault::Overlong: why = "the line is longer than " + std::to_string(kListLineMax) + " bytes"; break;
    case ListLineFault::Nul: why = "the line holds a NUL byte"; break;
    case ListLineFault::Utf16Nul:
      why = "the line holds a NUL byte (the file looks like UTF-16 without a byte-order mark)";
      break;
  }
  return why + ": " + Shown(listPath);
}
