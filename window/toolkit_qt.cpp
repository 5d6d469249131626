#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include "window/toolkit.h"

namespace {

// "Wave Files(*.wav)|*.wav" pairs a caption with its patterns; the dialog
// takes the patterns from the caption's last parentheses, so a caption that
// already shows them is used as it stands.
QString QtFilter(const QString& filter) {
  const QStringList parts = filter.split('|');
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    const QString patterns = QString(parts[i + 1]).replace(';', ' ');
    out << (parts[i].endsWith("(" + patterns + ")") ? parts[i] : parts[i] + " (" + patterns + ")");
  }
  return out.join(";;");
}

QWidget* ActiveParent() { return QApplication::activeWindow(); }

// The file dialog keeps its view and history in the toolkit's user settings
// ("QtProject" in the user's configuration folder). The tool persists
// nothing, so those settings live in a folder of this process's own,
// removed when it ends.
void KeepToolkitSettingsToThisRun() {
  static QTemporaryDir folder;
  static const bool pointed = [] {
    // Without a temporary folder the dialog still works, as the toolkit has it.
    if (!folder.isValid()) return false;
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
      QSettings::setPath(format, QSettings::UserScope, folder.path());
    return true;
  }();
  (void)pointed;
}

}  // namespace

void QtToolkit::ShowMessage(const QString& text) {
  CloseAside();
  QMessageBox box(QMessageBox::NoIcon, kAppTitle, text, QMessageBox::Ok, ActiveParent());
  box.exec();
}

void QtToolkit::ShowNoticeAside(const QString& text) {
  // A box closed by its OK is deleted only later: a new one then.
  if (aside_ && aside_->isVisible()) {
    aside_->setText(text);
    aside_->raise();
    return;
  }
  auto* box = new QMessageBox(QMessageBox::NoIcon, kAppTitle, text, QMessageBox::Ok, ActiveParent());
  box->setAttribute(Qt::WA_DeleteOnClose);
  aside_ = box;
  // Modal to its window, as the notice of the same words; the caller's
  // events still come, so that the operation goes on.
  box->open();
}

// What an operation's notice said while it ran is over once the operation
// has a notice of its own to show.
void QtToolkit::CloseAside() {
  if (aside_) aside_->close();
}

int QtToolkit::MessageBox(const QString& text) {
  CloseAside();
  QMessageBox box(QMessageBox::NoIcon, kAppTitle, text, QMessageBox::Ok | QMessageBox::Cancel, ActiveParent());
  box.setEscapeButton(QMessageBox::Cancel);
  return box.exec() == QMessageBox::Ok ? 1 : 2;
}

bool QtToolkit::Execute(const FileDialogRequest& request, QStringList& chosen) {
  KeepToolkitSettingsToThisRun();
  QFileDialog dialog(ActiveParent(), kAppTitle);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setNameFilter(QtFilter(request.filter));
  dialog.setDirectory(!request.initialDir.isEmpty() ? request.initialDir
                      : !lastDir_.isEmpty()          ? lastDir_
                                                     : QDir::currentPath());
  if (request.kind != FileDialogKind::Save) {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(request.kind == FileDialogKind::OpenMany ? QFileDialog::ExistingFiles
                                                                : QFileDialog::ExistingFile);
    dialog.setFilter(dialog.filter() | QDir::Hidden);
  } else {
    // Neither asks before replacing nor adds an extension: the name is used as typed.
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  chosen = dialog.selectedFiles();
  lastDir_ = QFileInfo(chosen.first()).absolutePath();
  return true;
}

bool QtToolkit::ExecuteFileDialog(const FileDialogRequest& request, QString& fileName) {
  QStringList chosen;
  if (!Execute(request, chosen)) return false;
  fileName = chosen.first();
  return true;
}

bool QtToolkit::ExecuteFilesDialog(const FileDialogRequest& request, QStringList& fileNames) {
  return Execute(request, fileNames);
}

void QtToolkit::ProcessMessages() { QApplication::processEvents(QEventLoop::AllEvents); }

void QtToolkit::Sleep(int milliseconds) { QThread::msleep(static_cast<unsigned long>(milliseconds)); }
