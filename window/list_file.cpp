// Saving the sound list as a list file and loading it again.
#include <string>
#include <vector>

#include "files/app_dir.h"
#include "list/list_export.h"
#include "list/list_import.h"
#include "list/list_lines.h"
#include "window/Unit1.h"

void TForm1::BtnOutputClick(QObject*) {
  SaveDialog->Filter = QStringLiteral("List File(*.lst)|*.lst");
  SaveDialog->FileName.clear();
  SaveDialog->InitialDir = QString::fromStdString(AppDir);
  if (!SaveDialog->Execute()) return;
  // Left empty after a confirmed choice, so a later use that sets no folder opens in the one used
  // last; a cancelled dialog returns before this.
  SaveDialog->InitialDir.clear();
  const std::string name = SaveDialog->FileName.toStdString();

  std::vector<std::string> rows;
  // Only the paths are exported, in row order; sizes and rates are not.
  for (int i = 0; i < SoundRowCount(); ++i) rows.push_back(SoundRowPath(i).toStdString());
  ShowMessage(QString::fromStdString(ExportListFile(name, rows).notice));
}

void TForm1::BtnInputClick(QObject*) {
  OpenDialog->Filter = QStringLiteral("List Files(*.lst)|*.lst");
  OpenDialog->FileName.clear();
  OpenDialog->InitialDir = QString::fromStdString(AppDir);
  if (!OpenDialog->Execute()) return;
  OpenDialog->InitialDir.clear();

  ListLineFailure failedLine;
  // The old rows go only when ImportListFile calls the first callback, so until then the list
  // stays as it was; the rows that follow are numbered from 1 again.
  const ListImportEnd end = ImportListFile(
      OpenDialog->FileName.toStdString(), [&] { ClearSoundRows(); },
      [&](const ListImportRow& row) { AddSoundRow(QString::fromStdString(row.path), row.dataBytes, row.rate); },
      failedLine);
  ShowMessage(QString::fromStdString(ListImportNotice(end, failedLine.path)));
}
