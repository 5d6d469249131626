// Converting the selected row's sound file back into a WAV file beside it.
#include "sound/wav_export.h"
#include "sound/wav_file.h"
#include "window/Unit1.h"
#include "window/window_progress.h"

void TForm1::BtnWaveClick(QObject*) {
  if (FileListSelCount() != 1) {
    ShowMessage(QStringLiteral("请先选择要转换的文件！"));
    return;
  }
  const QString rowPath = SoundRowPath(FileListSelectedIndex());
  const std::string source = RowFile(rowPath);

  // The progress callbacks keep a reference to this flag, so it must outlive the ExportWav call;
  // it stays false if the export ends before begin runs.
  bool locked = false;
  const ConvertProgress progress = WindowConvertProgress(*this, QStringLiteral("转换进度："), locked);
  const WavExportResult exported = ExportWav(source, rowPath.toStdString(), ExportedWavPath(source), progress);
  if (exported.Done()) ProgressBar->SetPosition(ProgressBar->Max());
  // Runs after a failed export too, so one that stops midway does not leave the window disabled.
  if (locked) setEnabled(true);
  ShowMessage(QString::fromStdString(exported.notice));
}
