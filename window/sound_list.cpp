// The sound list: rows are appended or all removed together, so a row's
// number is always its position. Every change is weighed again by the
// memory gauge.
#include "list/duration.h"
#include "window/Unit1.h"

void TForm1::AddSoundRow(const QString& path, qint64 dataBytes, int rate) {
  const int row = FileList->rowCount();
  FileList->insertRow(row);
  const QString texts[5] = {QString::number(row + 1), path, QString::number(dataBytes), QString::number(rate),
                            QString::fromStdString(DurationText(static_cast<int32_t>(dataBytes), rate))};
  for (int c = 0; c < 5; ++c) FileList->setItem(row, c, new QTableWidgetItem(texts[c]));
  ShowMemoryGauge();
}

int TForm1::SoundRowCount() const { return FileList->rowCount(); }

QString TForm1::SoundRowPath(int index) const {
  const QTableWidgetItem* item = FileList->item(index, 1);
  return item ? item->text() : QString();
}

void TForm1::RemoveLastSoundRow() {
  if (FileList->rowCount() > 0) FileList->removeRow(FileList->rowCount() - 1);
  ShowMemoryGauge();
}

void TForm1::ClearSoundRows() {
  FileList->setRowCount(0);
  ShowMemoryGauge();
}

int TForm1::FileListSelCount() const { return FileListSelectedIndex() >= 0 ? 1 : 0; }

int TForm1::FileListSelectedIndex() const {
  const QModelIndexList rows = FileList->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void TForm1::BtnClearClick(QObject*) {
  if (SoundRowCount() > 0) ClearSoundRows();
}
