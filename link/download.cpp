// The download: writes every listed sound into the module in one pass.
// While it runs, BtnDownload is its stop button: its caption is the only
// record that a download runs, and a click sets it back to ask for the stop.
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "app/file_routines.h"
#include "app/io_buffer.h"
#include "link/dir_image.h"
#include "link/frames.h"
#include "link/sound_layout.h"
#include "link/uart.h"

namespace {

const QString kStartCaption = QStringLiteral("开始下载");
const QString kStopCaption = QStringLiteral("停止下载");
const QString kSendFailed = QStringLiteral("串口发送失败，终止下载！");

QString OpenFailedNotice(const QString& path) { return QStringLiteral("打开文件 ") + path + QStringLiteral(" 失败，终止下载！"); }
QString InvalidNotice(const QString& path) { return path + QStringLiteral(" 不是有效的音频文件，终止下载！"); }

// The controls a download locks, in the order it locks them.
std::vector<QWidget*> LockedControls(TForm1& f) {
  return {f.BtnBrowse, f.BtnInput, f.BtnOutput, f.BtnClear, f.BtnTest, f.BtnPlay, f.BtnWave,
          f.BtnUpload, f.UartPort, f.UartBaud, f.EditSaveName, f.ProductType, f.FileList};
}

// Steps 8 to 12 of a download whose command frame has gone: the erase wait,
// then every page. Returns when it ends, whether finished, failed or stopped;
// the caller then unlocks and closes the port.
class DownloadRun {
 public:
  DownloadRun(TForm1& form, const SoundLayout& layout, int model)
      : f_(form), layout_(layout), model_(model),
        // Pumps fall at the same spacing in line time at every rate: 4 pages
        // at 57600, doubling with each step of the baud list.
        pumpInterval_(1 << (form.UartBaud->currentIndex() + 2)) {}

  void Run() {
    if (!EraseWait()) return;
    f_.ProgressBar->SetMax(static_cast<int>(layout_.totalPages));
    f_.ProgressBar->SetPosition(0);
    f_.LabelProgress->setText(QStringLiteral("下载进度："));
    for (int p = 1; p < static_cast<int>(kDirPages); ++p) {
      if (!SendPage(static_cast<uint16_t>(p), DirImage + kPageBytes * p)) {
        ShowMessage(kSendFailed);
        return;
      }
      if (!Stepped()) return;
    }
    uint16_t page = static_cast<uint16_t>(kFirstDataPage);
    for (int row = 0; row < static_cast<int>(layout_.rowPages.size()); ++row)
      if (!SendRow(row, page)) return;
    if (!SendPage(0, DirImage)) {
      ShowMessage(kSendFailed);
      return;
    }
    f_.ProgressBar->SetPosition(f_.ProgressBar->Max());
    ShowMessage(QStringLiteral("下载结束，请观察模块指示灯以确定是否下载成功！"));
  }

 private:
  bool StopRequested() const { return f_.BtnDownload->text() == kStartCaption; }

  // The module erases itself meanwhile; the wait goes in one-second steps so
  // that a stop request is seen within about a second.
  bool EraseWait() {
    f_.LabelProgress->setText(QStringLiteral("擦除进度："));
    f_.ProgressBar->SetMax(ModelEraseSeconds(model_));
    f_.ProgressBar->SetPosition(0);
    while (f_.ProgressBar->Position() < f_.ProgressBar->Max()) {
      Tk().Sleep(1000);
      Tk().ProcessMessages();
      if (StopRequested()) return false;
      f_.ProgressBar->SetPosition(f_.ProgressBar->Position() + 1);
    }
    return true;
  }

  // One page frame more on the bar; pumps at each pump interval. False when
  // a stop request was seen.
  bool Stepped() {
    f_.ProgressBar->SetPosition(f_.ProgressBar->Position() + 1);
    if (f_.ProgressBar->Position() % pumpInterval_ != 0) return true;
    Tk().ProcessMessages();
    return !StopRequested();
  }

  bool SendRow(int row, uint16_t& page) {
    const QString path = f_.SoundRowPath(row);
    SoundData sound;
    switch (OpenSoundData(RowFile(path), sound)) {
      case SoundCheck::OpenFailed:
        ShowMessage(OpenFailedNotice(path));
        return false;
      case SoundCheck::Invalid:
        ShowMessage(InvalidNotice(path));
        return false;
      case SoundCheck::Ok:
        break;
    }
    // The file may have been replaced since the layout: its pages must be
    // the ones the directory already sent announces.
    if (sound.pages != layout_.rowPages[static_cast<std::size_t>(row)]) {
      FileClose(sound.handle);
      ShowMessage(InvalidNotice(path));
      return false;
    }
    for (int64_t i = 0; i < sound.pages; ++i) {
      if (FileRead(sound.handle, IoBuffer, kPageBytes) != static_cast<int>(kPageBytes)) {
        FileClose(sound.handle);  // cut short on disk meanwhile
        ShowMessage(InvalidNotice(path));
        return false;
      }
      if (!SendPage(page, IoBuffer)) {
        ShowMessage(kSendFailed);
        FileClose(sound.handle);
        return false;
      }
      ++page;
      if (!Stepped()) {
        FileClose(sound.handle);
        return false;
      }
    }
    FileClose(sound.handle);
    return true;
  }

  TForm1& f_;
  const SoundLayout& layout_;
  const int model_;
  const int pumpInterval_;
};

}  // namespace

void TForm1::BtnDownloadClick(QObject*) {
  if (BtnDownload->text() != kStartCaption) {
    // A click during a download: the running one sees the caption at its
    // next stop check and ends itself.
    BtnDownload->setText(kStartCaption);
    ShowMessage(QStringLiteral("用户强制终止，下载失败！"));
    return;
  }
  const int rows = SoundRowCount();
  if (rows == 0) {
    ShowMessage(QStringLiteral("没有可下载文件，请先添加音频文件！"));
    return;
  }
  // A link test with a reply no model matches leaves no model selected:
  // there is no capacity or erase wait to go by.
  const int model = ProductType->currentIndex();
  if (model < 0 || model >= kModelCount) {
    ShowMessage(QStringLiteral("请先选择产品型号！"));
    return;
  }
  if (Tk().MessageBox(QStringLiteral("下载将自动擦除全部数据，继续下载吗？")) == 2) return;

  std::vector<std::string> files;
  for (int row = 0; row < rows; ++row) files.push_back(RowFile(SoundRowPath(row)));
  const SoundLayout layout = LayoutSoundList(files);
  if (layout.status == SoundCheck::OpenFailed) {
    ShowMessage(OpenFailedNotice(SoundRowPath(layout.failedRow)));
    return;
  }
  if (layout.status == SoundCheck::Invalid) {
    ShowMessage(InvalidNotice(SoundRowPath(layout.failedRow)));
    return;
  }
  if (layout.totalPages > ModelPages(model)) {
    ShowMessage(QStringLiteral("超出了所选产品型号的存储容量，终止下载！"));
    return;
  }
  if (!OpenUart(UartPort->currentText().toStdString(), UartBaud->currentText().toInt())) {
    ShowMessage(UartPort->currentText() + QStringLiteral("串口不存在、被占用或无法使用！"));
    return;
  }
  if (!SendCommand(static_cast<uint16_t>(layout.totalPages))) {
    CloseUart();
    ShowMessage(kSendFailed);
    return;
  }

  BtnDownload->setText(kStopCaption);
  const std::vector<QWidget*> locked = LockedControls(*this);
  for (QWidget* w : locked) w->setEnabled(false);

  DownloadRun(*this, layout, model).Run();

  BtnDownload->setText(kStartCaption);
  for (QWidget* w : locked) w->setEnabled(true);
  CloseUart();
}
