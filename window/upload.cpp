// The upload: reads back every sound the module holds into new sound files
// under upload/ and replaces the list with them.
#include <optional>

#include "link/frames.h"
#include "link/link_session.h"
#include "window/Unit1.h"
#include "window/window_hooks.h"

namespace {

// The list is replaced as the files come, each row added before its file is
// made; the window is locked meanwhile and pumps its events every 16 pages.
class UploadHooks : public WindowLinkHooks {
 public:
  explicit UploadHooks(TForm1& form) : WindowLinkHooks(form, {}) {}
  void Started() override {
    f_.ClearSoundRows();
    f_.setEnabled(false);
  }
  void Released() override { f_.setEnabled(true); }
  void FileBegun(const UploadFile& file) override {
    f_.AddSoundRow(QString::fromStdString(file.row), file.dataBytes, file.rate);
    rowPending_ = true;
  }
  void FileKept(const UploadFile&) override { rowPending_ = false; }
  // A file cut short never takes its sound's name, which may still hold an
  // earlier upload's file: its row names the piece that came, or goes when
  // nothing could be kept, so that no row sends another sound.
  void FileCut(const UploadFile& file) override {
    DropPendingRow();
    if (!file.partial.empty())
      f_.AddSoundRow(QString::fromStdString(file.partial), static_cast<qint64>(file.pagesKept) * kPageBytes, file.rate);
  }
  void Failed(const LinkFailure& failure) override {
    DropPendingRow();
    WindowLinkHooks::Failed(failure);
  }

 private:
  void DropPendingRow() {
    if (rowPending_) f_.RemoveLastSoundRow();
    rowPending_ = false;
  }
  bool rowPending_ = false;
};

}  // namespace

void TForm1::BtnUploadClick(QObject*) {
  UploadPlan plan;
  plan.base = EditSaveName->text().toStdString();
  plan.fileOf = [](const std::string& row) { return RowFile(QString::fromStdString(row)); };
  if (const std::optional<LinkFailure> refused = UploadNameRefusal(plan)) {
    ShowMessage(QString::fromStdString(refused->notice));
    return;
  }

  plan.portName = UartPort->currentText().toStdString();
  plan.baud = UartBaud->currentText().toInt();
  plan.pollPages = 16;
  UploadHooks hooks(*this);
  uploading_ = true;
  RunUploadSession(WindowLinkState(), hooks, plan);
  uploading_ = false;
}
