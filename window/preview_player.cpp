// The preview: a listed sound file decoded into two alternating buffers and
// played on the first audio output. The output's thread only posts
// PlayEndMessage; every refill happens here, on the GUI thread, when that
// message arrives.
#include "window/preview_player.h"

#include <QCoreApplication>
#include <initializer_list>

#include "files/file_routines.h"
#include "pulse/audio_output.h"
#include "sound/adpcm.h"
#include "sound/sound_file.h"
#include "window/Unit1.h"

AdpcmCodecState AdpcmState;

namespace {

// The output's done procedure, on the output's thread: it reads only Form1
// and PlayEndMessage, both fixed before any preview starts.
void WaveOutProc(AudioBuffer*) {
  if (TForm1* form = Form1) QCoreApplication::postEvent(form, new QEvent(static_cast<QEvent::Type>(PlayEndMessage)));
}

// The controls that could disturb a running preview, and BtnStop.
void SetPlayingLocks(TForm1* form, bool playing) {
  for (QPushButton* button : {form->BtnBrowse, form->BtnInput, form->BtnOutput, form->BtnClear, form->BtnTest,
                              form->BtnDownload, form->BtnUpload, form->BtnPlay, form->BtnWave})
    button->setEnabled(!playing);
  form->BtnStop->setEnabled(playing);
}

void ClosePreviewFile() {
  FileClose(PreviewHandle);
  PreviewHandle = -1;
}

// Hands back whatever is still queued (its notices are posted by the time
// this returns) and closes the output.
void CloseWaveOut() {
  WaveOutHandle->Reset();
  WaveOutHandle->Close();
  WaveOutHandle = nullptr;
}

}  // namespace

void TForm1::BtnPlayClick(QObject*) {
  if (FileListSelCount() != 1) {
    ShowMessage(QStringLiteral("请先选择音频文件！"));
    return;
  }
  PreviewHandle = FileOpen(RowFile(SoundRowPath(FileListSelectedIndex())), 0);
  if (PreviewHandle == -1) {
    ShowMessage(QStringLiteral("打开音频文件失败！"));
    return;
  }
  // The preview's row of the checks refuses data PreviewLeft cannot count.
  SoundFileInfo info;
  if (!CheckSoundFile(PreviewHandle, SoundReader::Preview, info)) {
    ClosePreviewFile();
    ShowMessage(QString::fromStdString(SoundRefusalNotice(SoundReader::Preview, {})));
    return;
  }
  PreviewLeft = static_cast<int32_t>(info.dataBytes);
  // The preview's checks refuse codes above 3; the mask keeps the index in
  // the table whatever they become.
  const AudioFormat format{static_cast<uint32_t>(kRateOfCode[info.rateCode & 3]), 1};

  AudioOutput& output = Audio();
  if (output.DeviceCount() == 0) {
    ClosePreviewFile();
    ShowMessage(QStringLiteral("没有可用的音频输出设备！"));
    return;
  }
  if (!output.Open(format, WaveOutProc)) {
    ClosePreviewFile();
    ShowMessage(QStringLiteral("打开音频设备失败"));
    return;
  }
  WaveOutHandle = &output;
  InitWaveHeaders();

  ProgressBar->SetPosition(0);
  ProgressBar->SetMax(PreviewSteps(PreviewLeft));
  LabelProgress->setText(QStringLiteral("播放进度："));

  // One codec stream for the whole file; A never comes out empty (at least
  // 4 data bytes), B does for files of up to 1024.
  AdpcmState = AdpcmCodecState{};
  QueueWaveHeader(AdpcmState, &WaveHeaderA);
  QueueWaveHeader(AdpcmState, &WaveHeaderB);
  SetPlayingLocks(this, true);
}

void TForm1::BtnStopClick(QObject*) {
  if (PreviewHandle == -1) return;
  ClosePreviewFile();
  CloseWaveOut();
  SetPlayingLocks(this, false);
}

void TForm1::FileListDblClick(QObject*) {
  if (FileListSelCount() == 0) return;
  const bool stopped = PreviewHandle != -1;
  if (stopped) {
    ClosePreviewFile();
    CloseWaveOut();
    // The stopped preview's notices find no preview running, so they cannot
    // advance the next one.
    Tk().ProcessMessages();
  }
  BtnPlayClick(this);
  if (stopped && PreviewHandle == -1) SetPlayingLocks(this, false);
}

// PlayEndMessage: one buffer has finished. While data remain, the other
// buffer is still playing and this one is refilled behind it; the notice of
// the last real buffer finds the empty one queued last and ends the preview.
void TForm1::PlayEnd() {
  if (LastQueuedHeader && LastQueuedHeader->Length != 0 && PreviewHandle != -1) {
    QueueWaveHeader(AdpcmState, LastQueuedHeader == &WaveHeaderA ? &WaveHeaderB : &WaveHeaderA);
    ProgressBar->SetPosition(ProgressBar->Position() + 1);
    return;
  }
  BtnStopClick(this);
  if (PreviewLeft == 0) ProgressBar->SetPosition(ProgressBar->Max());
}
