// Adding a WAV file: check it, encode it into a sound file under download,
// and list that file.
#include "files/app_dir.h"
#include "files/file_routines.h"
#include "list/duration.h"
#include "sound/convert_notices.h"
#include "sound/sound_convert.h"
#include "sound/wav_file.h"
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
  const std::string path = OpenDialog->FileName.toStdString();

  const int wav = FileOpen(path, 0);
  if (wav == -1) {
    ShowMessage(QString::fromUtf8(kImportOpenFailedNotice));
    return;
  }
  WavAudio audio;
  if (const WavRefusal refusal = CheckWavFile(wav, audio); refusal != WavRefusal::None) {
    FileClose(wav);
    ShowMessage(QString::fromUtf8(WavRefusalNotice(refusal)));
    return;
  }

  const std::string row = ImportedRowPath(WavBaseName(path));
  bool locked = false;
  const ConvertProgress progress = WindowConvertProgress(*this, QStringLiteral("导入进度："), locked);
  int64_t dataBytes = 0;
  const ConvertResult result = EncodeWavToSound(wav, audio, FullPath(row), progress, dataBytes);
  FileClose(wav);
  if (locked) setEnabled(true);
  if (result != ConvertResult::Done) {
    ShowMessage(QString::fromUtf8(kImportCreateFailedNotice));
    return;
  }
  ProgressBar->SetPosition(ProgressBar->Max());

  // The row shows the WAV file's own rate, 12000 Hz included.
  AddSoundRow(QString::fromStdString(row), dataBytes, static_cast<int>(audio.rate));
  ShowMessage(QString::fromUtf8(kImportDoneNotice));
}
