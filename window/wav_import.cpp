// Adding a WAV file: check it, encode it into a sound file under download,
// and list that file.
#include "list/duration.h"
#include "sound/wav_import.h"
#include "window/Unit1.h"
#include "window/window_progress.h"

void TForm1::BtnBrowseClick(QObject*) {
  if (SoundRowCount() >= kSoundRowLimit) {
    ShowMessage(QStringLiteral("数量限制，不能继续导入文件！"));
    return;
  }
  OpenDialog->Filter = QStringLiteral("Wave Files(*.wav)|*.wav");
  OpenDialog->FileName.clear();
  if (!OpenDialog->Execute()) return;
  OpenDialog->InitialDir.clear();

  bool locked = false;
  const ConvertProgress progress = WindowConvertProgress(*this, QStringLiteral("导入进度："), locked);
  const WavImportResult imported = ImportWav(OpenDialog->FileName.toStdString(), SearchWidthForWav(), progress);
  if (locked) setEnabled(true);
  if (!imported.Done()) {
    ShowMessage(QString::fromStdString(imported.notice));
    return;
  }
  ProgressBar->SetPosition(ProgressBar->Max());

  // The row shows the WAV file's own rate, 12000 Hz included.
  AddSoundRow(QString::fromStdString(imported.row), imported.dataBytes, static_cast<int>(imported.audio.rate));
  ShowMessage(QString::fromStdString(imported.notice));
}
