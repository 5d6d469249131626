// Saving the sound list as a list file and loading it again.
#include "files/app_dir.h"
#include "files/file_routines.h"
#include "files/safe_write.h"
#include "list/list_import.h"
#include "list/list_lines.h"
#include "window/Unit1.h"

void TForm1::BtnOutputClick(QObject*) {
  SaveDialog->Filter = QStringLiteral("List File(*.lst)|*.lst");
  SaveDialog->FileName.clear();
  SaveDialog->InitialDir = QString::fromStdString(AppDir);
  if (!SaveDialog->Execute()) return;
  SaveDialog->InitialDir.clear();
  const std::string name = SaveDialog->FileName.toStdString();

  const int list = SafeCreate(name);
  if (list == -1) {
    ShowMessage(QStringLiteral("创建列表文件失败！"));
    return;
  }
  bool written = true;
  for (int i = 0; i < SoundRowCount() && written; ++i) {
    const std::string line = ListFileLine(SoundRowPath(i).toStdString());
    written = FileWrite(list, line.data(), static_cast<int>(line.size())) == static_cast<int>(line.size());
  }
  if (!written) SafeDiscard(list);
  if (!written || !SafeCommit(list)) {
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

  ListLineFailure failedLine;
  const ListImportEnd end = ImportListFile(
      OpenDialog->FileName.toStdString(), [&] { ClearSoundRows(); },
      [&](const ListImportRow& row) { AddSoundRow(QString::fromStdString(row.path), row.dataBytes, row.rate); },
      failedLine);
  ShowMessage(QString::fromStdString(ListImportNotice(end, failedLine.path)));
}
