// The download: writes every listed sound into the module in one pass.
// While it runs, BtnDownload is its stop button: its caption is the only
// record that a download runs, and a click sets it back to ask for the stop.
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

// The controls a download locks, in the order it locks them.
std::vector<QWidget*> LockedControls(TForm1& f) {
  return {f.BtnBrowse, f.BtnInput, f.BtnOutput, f.BtnClear, f.BtnTest, f.BtnPlay, f.BtnWave,
          f.BtnUpload, f.UartPort, f.UartBaud, f.EditSaveName, f.ProductType, f.FileList};
}

// From the command frame on, the stop button's caption shows the download
// and the other controls are locked.
class DownloadHooks : public WindowLinkHooks {
 public:
  explicit DownloadHooks(TForm1& form)
      : WindowLinkHooks(form, [&form] { return form.BtnDownload->text() == kStartCaption; }),
        locked_(LockedControls(form)) {}
  // The click that asked for the stop has said so already.
  void Stopped(const std::string&) override {}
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
};

}  // namespace

void TForm1::BtnDownloadClick(QObject*) {
  if (BtnDownload->text() != kStartCaption) {
    // A click during a download: the running one sees the caption at its
    // next stop check and ends itself.
    BtnDownload->setText(kStartCaption);
    ShowMessage(QString::fromUtf8(kDownloadStoppedNotice));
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
  DownloadHooks hooks(*this);
  RunDownloadSession(WindowLinkState(), hooks, plan);
}
