// The download: writes every listed sound into the module in one pass and,
// with 下载后校验 ticked, reads the module back and compares every page.
// While it runs, its read-back too, BtnDownload is its stop button: its
// caption is the only record that a download runs, and a click sets it back
// to ask for the stop.
#include <optional>
#include <string>
#include <vector>

#include "link/dir_image.h"
#include "link/link_session.h"
#include "link/sound_layout.h"
#include "window/Unit1.h"
#include "window/window_hooks.h"

namespace {

const QString kStartCaption = QStringLiteral("开始下载");
const QString kStopCaption = QStringLiteral("停止下载");

// A read-back that agreed: the one notice of a checked download.
std::string CheckedNotice(int pages) {
  return "下载成功，校验通过：模块中的全部" + std::to_string(pages) + "页数据与下载的数据一致！";
}

// What a stop click says: the download's stop until its last page has gone,
// the read-back's from then on.
const char* StopNotice = kDownloadStoppedNotice;

// The controls a download locks, in the order it locks them.
std::vector<QWidget*> LockedControls(TForm1& f) {
  return {f.BtnBrowse, f.BtnInput, f.BtnOutput, f.BtnClear, f.BtnTest, f.BtnPlay, f.BtnWave,
          f.BtnUpload, f.UartPort, f.UartBaud, f.EditSaveName, f.ProductType, f.FileList, f.CheckVerify};
}

// From the command frame on, the stop button's caption shows the download
// and the other controls are locked, until the read-back has ended too.
class DownloadHooks : public WindowLinkHooks {
 public:
  DownloadHooks(TForm1& form, bool readBack)
      : WindowLinkHooks(form, [&form] { return form.BtnDownload->text() == kStartCaption; }),
        locked_(LockedControls(form)),
        readBack_(readBack) {}
  // The click that asked for the stop has said so already.
  void Stopped(const std::string&) override {}
  // With a read-back to come, the done notice that sends the user to the
  // module's lamp is left out: the read-back's end tells how it went.
  void Sent() override {
    if (readBack_)
      StopNotice = kVerifyStoppedNotice;
    else
      WindowLinkHooks::Sent();
  }
  void ReadBackPassed(int pages) override { Notice(CheckedNotice(pages)); }
  void Started() override {
    f_.BtnDownload->setText(kStopCaption);
    for (QWidget* w : locked_) w->setEnabled(false);
  }
  void Released() override {
    f_.BtnDownload->setText(kStartCaption);
    for (QWidget* w : locked_) w->setEnabled(true);
  }

 private:
  std::vector<QWidget*> locked_;
  bool readBack_;
};

}  // namespace

void TForm1::BtnDownloadClick(QObject*) {
  if (BtnDownload->text() != kStartCaption) {
    // A click during a download: the running one sees the caption at its
    // next stop check and ends itself.
    BtnDownload->setText(kStartCaption);
    ShowMessage(QString::fromUtf8(StopNotice));
    return;
  }
  const int rows = SoundRowCount();
  if (rows == 0) {
    ShowMessage(QString::fromUtf8(kNoRowsNotice));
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

  DownloadPlan plan;
  for (int row = 0; row < rows; ++row) {
    plan.rows.push_back(SoundRowPath(row).toStdString());
    plan.files.push_back(RowFile(SoundRowPath(row)));
  }
  plan.layout = LayoutSoundList(plan.files, DirImage);
  if (const std::optional<LinkFailure> refused = DownloadLayoutRefusal(plan.layout, plan.rows, model)) {
    ShowMessage(QString::fromStdString(refused->notice));
    return;
  }
  plan.portName = UartPort->currentText().toStdString();
  plan.baud = UartBaud->currentText().toInt();
  plan.model = model;
  // Pumps fall at the same spacing in line time at every rate: 4 pages at
  // 57600, doubling with each step of the baud list.
  plan.pollPages = 1 << (UartBaud->currentIndex() + 2);
  // The read-back's command goes once the line has carried the last page,
  // as orvel-cli's does: the module has page 0 in full before it is asked.
  plan.verify = CheckVerify->isChecked();
  plan.waitLineTime = plan.verify;
  StopNotice = kDownloadStoppedNotice;
  DownloadHooks hooks(*this, plan.verify);
  RunDownloadSession(WindowLinkState(), hooks, plan);
}
