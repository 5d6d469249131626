// The memory gauge: what the list takes of the selected model's memory,
// weighed by the core as orvel-cli plan weighs the same list, in red with
// the overflow when the download would refuse it for its size.
#include <vector>

#include "link/memory_use.h"
#include "window/Unit1.h"

namespace {

const QColor kOverColour(255, 0, 0);

qint64 CellNumber(const QTableWidget* list, int row, int column) {
  const QTableWidgetItem* item = list->item(row, column);
  return item ? item->text().toLongLong() : 0;
}

}  // namespace

std::vector<WeighedSound> TForm1::WeighedRows() const {
  std::vector<WeighedSound> sounds;
  sounds.reserve(static_cast<std::size_t>(SoundRowCount()));
  for (int i = 0; i < SoundRowCount(); ++i)
    sounds.push_back(WeighedSoundOfRow(CellNumber(FileList, i, 2), static_cast<int>(CellNumber(FileList, i, 3))));
  return sounds;
}

void TForm1::ShowMemoryGauge() {
  const MemoryGauge gauge = MemoryGaugeOf(WeighSoundSet(WeighedRows()), ProductType->currentIndex());
  LabelMemory->setText(QString::fromStdString(gauge.text));
  // The window's own colours in every state (a list that changes while the
  // window is locked must not keep its greyed text), red when over.
  QPalette pal = palette();
  if (gauge.over) pal.setColor(QPalette::WindowText, kOverColour);
  LabelMemory->setPalette(pal);
  LabelDropHint->setVisible(SoundRowCount() == 0);
}
