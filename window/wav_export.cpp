// Converting the selected row's sound file back into a WAV file beside it.
#include "files/file_routines.h"
#include "sound/convert_notices.h"
#include "sound/sound_convert.h"
#include "sound/sound_file.h"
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
  const int sound = FileOpen(source, 0);
  if (sound == -1) {
    ShowMessage(QString::fromUtf8(kExportOpenFailedNotice));
    return;
  }
  SoundFileInfo info;
  if (!CheckSoundFile(sound, SoundReader::WavExport, info)) {
    FileClose(sound);
    ShowMessage(QString::fromStdString(SoundRefusalNotice(SoundReader::WavExport, rowPath.toStdString())));
    return;
  }

  bool locked = false;
  const ConvertProgress progress = WindowConvertProgress(*this, QStringLiteral("转换进度："), locked);
  const ConvertResult result = DecodeSoundToWav(sound, info, ExportedWavPath(source), progress);
  if (result == ConvertResult::Done) ProgressBar->SetPosition(ProgressBar->Max());
  if (locked) setEnabled(true);
  FileClose(sound);
  if (result != ConvertResult::Done) {
    ShowMessage(QString::fromUtf8(kExportCreateFailedNotice));
    return;
  }
  ShowMessage(QString::fromUtf8(kExportDoneNotice));
}
