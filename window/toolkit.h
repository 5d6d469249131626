#pragma once
// The one seam through which handlers reach the user: notices,
// confirmations, file dialogs, event pumping and sleeping. The product runs
// on QtToolkit; tests install a scripted toolkit that answers from a queue
// and records every notice in order.
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>

inline const QString kAppTitle = QStringLiteral("ORVEL语音录放模块管理软件");

enum class FileDialogKind { Open, Save, OpenMany };

// What a file dialog is asked to show, as a handler sets it up.
struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::Open;
  QString filter;      // "Description(*.ext)|*.ext"
  QString initialDir;  // empty: where the system chooses (the folder used last)
};

class Toolkit {
 public:
  virtual ~Toolkit() = default;
  // Modal notice: the title as caption, OK only, no icon.
  virtual void ShowMessage(const QString& text) = 0;
  // The same notice shown without waiting for its OK, so that an operation
  // running meanwhile (a read-back, an upload, a conversion) goes on while
  // it is read: a close refused. One stays shown at a time; a modal notice
  // or question takes its place. A toolkit that cannot shows it modal.
  virtual void ShowNoticeAside(const QString& text) { ShowMessage(text); }
  // Modal OK/Cancel question with the title as caption: 1 OK, 2 Cancel.
  virtual int MessageBox(const QString& text) = 0;
  // True with the chosen full path in fileName when the user confirmed.
  virtual bool ExecuteFileDialog(const FileDialogRequest& request, QString& fileName) = 0;
  // An open dialog where several files may be chosen (OpenMany): true with
  // their full paths when the user confirmed.
  virtual bool ExecuteFilesDialog(const FileDialogRequest& request, QStringList& fileNames) = 0;
  // Runs pending window events and returns.
  virtual void ProcessMessages() = 0;
  virtual void Sleep(int milliseconds) = 0;
};

Toolkit& Tk();
// Installs the toolkit every handler uses from now on (not owned).
void SetToolkit(Toolkit* toolkit);

inline void ShowMessage(const QString& text) { Tk().ShowMessage(text); }

// The open and save dialogs as handlers drive them: set Filter, FileName and
// InitialDir, then Execute; FileName is the chosen path afterwards.
class TFileDialog {
 public:
  explicit TFileDialog(FileDialogKind kind) : kind_(kind) {}
  QString Filter;
  QString FileName;
  QString InitialDir;
  bool Execute() {
    QString chosen;
    if (!Tk().ExecuteFileDialog({kind_, Filter, InitialDir}, chosen)) return false;
    FileName = chosen;
    return true;
  }

 private:
  FileDialogKind kind_;
};

class QtToolkit : public Toolkit {
 public:
  void ShowMessage(const QString& text) override;
  void ShowNoticeAside(const QString& text) override;
  int MessageBox(const QString& text) override;
  bool ExecuteFileDialog(const FileDialogRequest& request, QString& fileName) override;
  bool ExecuteFilesDialog(const FileDialogRequest& request, QStringList& fileNames) override;
  void ProcessMessages() override;
  void Sleep(int milliseconds) override;

 private:
  bool Execute(const FileDialogRequest& request, QStringList& chosen);
  void CloseAside();
  QString lastDir_;  // the folder a dialog with an empty InitialDir opens in
  QPointer<QMessageBox> aside_;  // the notice shown aside, while it is
};
