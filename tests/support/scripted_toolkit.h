#pragma once
// The toolkit as a test drives it: the test queues the files the user will
// pick and the answers the user will give; every notice is recorded in order.
// Nothing ever blocks.
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "window/toolkit.h"

class ScriptedToolkit : public Toolkit {
 public:
  ScriptedToolkit();   // installs itself
  ~ScriptedToolkit() override;  // puts the product's toolkit back

  // What the user will do, in order. std::nullopt cancels a dialog.
  void PickFile(std::optional<QString> path) { picks.push_back(std::move(path)); }
  void Answer(int result) { answers.push_back(result); }  // 1 OK, 2 Cancel
  // Files the user will choose in a dialog that takes several; empty cancels.
  void PickFiles(QStringList paths) { manyPicks.push_back(std::move(paths)); }

  void ShowMessage(const QString& text) override;
  void ShowNoticeAside(const QString& text) override;
  int MessageBox(const QString& text) override;
  bool ExecuteFileDialog(const FileDialogRequest& request, QString& fileName) override;
  bool ExecuteFilesDialog(const FileDialogRequest& request, QStringList& fileNames) override;
  void ProcessMessages() override;
  void Sleep(int milliseconds) override;

  std::deque<std::optional<QString>> picks;
  std::deque<int> answers;
  std::deque<QStringList> manyPicks;

  QStringList notices;                      // every notice's text, modal or aside, in order
  // A notice shown aside stays shown until the test's user clicks its OK
  // (sets this back to false); a modal one is answered at once.
  bool asideShown = false;
  QStringList questions;                    // every MessageBox text, in order
  std::vector<FileDialogRequest> dialogs;   // every dialog shown
  int pumps = 0;
  int sleptMs = 0;
  bool realSleep = false;                   // sleep for real (default: return at once)

  // Called on every pump / notice, for tests that act in the middle of an
  // operation (a stop click, a close attempt).
  std::function<void()> onPump;
  std::function<void(const QString&)> onNotice;
};
