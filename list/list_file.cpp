// Saving the sound list as a list file and loading it again.
#include <algorithm>

#include "app/Unit1.h"
#include "app/app_dir.h"
#include "app/file_routines.h"
#include "list/duration.h"
#include "list/list_lines.h"
#include "sound/output_file.h"
#include "sound/sound_file.h"

// Asks for a file name and writes one line per row in list order. Cancelling the dialog leaves
// everything as it was; a failure after the file was created deletes it, so that no partial list
// stays behind.
void TForm1::BtnOutputClick(QObject*) {
  SaveDialog->Filter = QStringLiteral("List File(*.lst)|*.lst");
  SaveDialog->FileName.clear();
  SaveDialog->InitialDir = QString::fromStdString(AppDir);
  if (!SaveDialog->Execute()) return;
  SaveDialog->InitialDir.clear();
  const std::string name = SaveDialog->FileName.toStdString();

  const int list = FileCreate(name);
  if (list == -1) {
    ShowMessage(QStringLiteral("创建列表文件失败！"));
    return;
  }
  bool written = true;
  for (int i = 0; i < SoundRowCount() && written; ++i) {
    const std::string line = ListFileLine(SoundRowPath(i).toStdString());
    // A short write counts as a failure too, and written then ends the loop before the next row.
    written = FileWrite(list, line.data(), static_cast<int>(line.size())) == static_cast<int>(line.size());
  }
  // CloseOutput stands first so that it runs even after a failed write: the handle is given up
  // before the file is deleted.
  if (!CloseOutput(list, name) || !written) {
    FileDelete(name);
    ShowMessage(QStringLiteral("创建列表文件失败！"));
    return;
  }
  ShowMessage(QStringLiteral("创建列表文件成功！"));
}

void TForm1::BtnInputClick(QObject*) {
  OpenDialog->Filter = QStringLiteral("List Files(*.lst)|*.lst");
  OpenDialog->FileName.clear();
  OpenDialog->InitialDir = QString::fromStdString(AppDir);
  if (!OpenDialog->Execute()) return;
  OpenDialog->InitialDir.clear();

  const int list = FileOpen(OpenDialog->FileName.toStdString(), 0);
  if (list == -1) {
    ShowMessage(QStringLiteral("打开列表文件失败！"));
    return;
  }
  // The old rows go only once the list file is open, so a failed open keeps them. An import that
  // stops later leaves the rows added so far.
  ClearSoundRows();

  int64_t remaining = FileSeek(list, 0, 2);
  FileSeek(list, 0, 0);
  ListLineSplitter lines;
  unsigned char block[1024];  // IoBuffer is busy with each sound file's header meanwhile
  while (remaining > 0) {
    // A list of 2500 bytes is read as 1024, 1024 and 452. A read that fails or brings nothing ends
    // the loop, which would otherwise never see remaining reach 0.
    const int got = FileRead(list, block, static_cast<int>(std::min<int64_t>(remaining, sizeof block)));
    if (got <= 0) break;
    remaining -= got;
    for (int i = 0; i < got; ++i) {
      if (!lines.Feed(block[i])) continue;
      // Tested before the line is looked at: 254 lines fit, and a 255th stops the import whether
      // or not its sound file is good.
      if (SoundRowCount() >= kSoundRowLimit) {
        FileClose(list);
        ShowMessage(QStringLiteral("数量限制，不能继续导入文件！"));
        return;
      }
      const std::string path = ListLineText(lines.Line(), lines.Overlong());
      // A line too long for the buffer, or holding a NUL, names no file the
      // tool could have written; it is refused like a file that cannot be opened.
      bool listed = !lines.Overlong() && lines.Line().find('\0') == std::string_view::npos;
      SoundFileInfo info;
      if (listed) {
        const int sound = FileOpen(FullPath(path), 0);
        // The handle is tested first, so the check runs only on an open file; the close below
        // covers both a passed and a refused sound.
        listed = sound != -1 && CheckSoundFile(sound, SoundReader::ListImport, info);
        if (sound != -1) FileClose(sound);
      }
      if (!listed) {
        FileClose(list);
        ShowMessage(QString::fromStdString(ListLineFailedNotice(path)));
        return;
      }
      AddSoundRow(QString::fromStdString(path), info.dataBytes, RowRateOfCode(info.rateCode));
    }
  }
  FileClose(list);
  ShowMessage(QStringLiteral("导入列表文件成功！"));
}
