// Converting the selected row's sound file back into a WAV file beside it.
#include "app/Unit1.h"
#include "app/file_routines.h"
#include "sound/sound_convert.h"
#include "sound/sound_file.h"
#include "sound/wav_file.h"

void TForm1::BtnWaveClick(QObject*) {
  if (FileListSelCount() != 1) {
    ShowMessage(QStringLiteral("请先选择要转换的文件！"));
    return;
  }
  const QString rowPath = SoundRowPath(FileListSelectedIndex());
  const std::string source = RowFile(rowPath);
  const int sound = FileOpen(source, 0);
  if (sound == -1) {
    ShowMessage(QStringLiteral("打开BIN文件失败，请检查该文件是否存在并且未被其他程序使用！"));
    return;
  }
  SoundFileInfo info;
  if (!CheckSoundFile(sound, SoundReader::WavExport, info)) {
    FileClose(sound);
    ShowMessage(QString::fromStdString(SoundRefusalNotice(SoundReader::WavExport, rowPath.toStdString())));
    return;
  }

  bool locked = false;
  ConvertProgress progress;
  progress.begin = [&](int steps) {
    locked = true;
    setEnabled(false);
    ProgressBar->SetMax(steps);
    ProgressBar->SetPosition(0);
    LabelProgress->setText(QStringLiteral("转换进度："));
  };
  progress.step = [&] {
    ProgressBar->SetPosition(ProgressBar->Position() + 1);
    Tk().ProcessMessages();
  };
  const ConvertResult result = DecodeSoundToWav(sound, info, ExportedWavPath(source), progress);
  if (result == ConvertResult::Done) ProgressBar->SetPosition(ProgressBar->Max());
  if (locked) setEnabled(true);
  FileClose(sound);
  if (result != ConvertResult::Done) {
    ShowMessage(QStringLiteral("创建WAV文件失败，请检查是否已有同名WAV文件并被其他程序使用！"));
    return;
  }
  ShowMessage(QStringLiteral("转换WAV文件成功，保存在与被转换文件同一目录下！"));
}
