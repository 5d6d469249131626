/*
 * Stands in for the user: each prompt is recorded, then answered from the front of a queue the
 * test filled beforehand. A question or file dialog that finds its queue empty fails the test but
 * still returns a cancel, so the calling code can run on.
 */
#include "tests/support/scripted_toolkit.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

ScriptedToolkit::ScriptedToolkit() { SetToolkit(this); }
ScriptedToolkit::~ScriptedToolkit() { SetToolkit(nullptr); }

void ScriptedToolkit::ShowMessage(const QString& text) {
  notices << text;
  if (onNotice) onNotice(text);
}

void ScriptedToolkit::ShowNoticeAside(const QString& text) {
  notices << text;
  // Set before the hook runs, so onNotice can already clear it to click OK.
  asideShown = true;
  if (onNotice) onNotice(text);
}

int ScriptedToolkit::MessageBox(const QString& text) {
  questions << text;
  if (answers.empty()) {
    ADD_FAILURE() << "unexpected question: " << text.toStdString();
    return 2;
  }
  int a = answers.front();
  answers.pop_front();
  return a;
}

bool ScriptedToolkit::ExecuteFileDialog(const FileDialogRequest& request, QString& fileName) {
  dialogs.push_back(request);
  // An empty queue is a test failure, while a queued nullopt is a planned cancel; both leave
  // fileName untouched.
  if (picks.empty()) {
    ADD_FAILURE() << "unexpected file dialog: " << request.filter.toStdString();
    return false;
  }
  std::optional<QString> pick = picks.front();
  picks.pop_front();
  if (!pick) return false;
  fileName = *pick;
  return true;
}

bool ScriptedToolkit::ExecuteFilesDialog(const FileDialogRequest& request, QStringList& fileNames) {
  dialogs.push_back(request);
  if (manyPicks.empty()) {
    ADD_FAILURE() << "unexpected file dialog: " << request.filter.toStdString();
    return false;
  }
  fileNames = manyPicks.front();
  manyPicks.pop_front();
  return !fileNames.isEmpty();
}

void ScriptedToolkit::ProcessMessages() {
  ++pumps;
  QCoreApplication::processEvents();
  if (onPump) onPump();
}

void ScriptedToolkit::Sleep(int milliseconds) {
  // Counted even without a real sleep: two calls of 50 give 100.
  sleptMs += milliseconds;
  if (realSleep) QThread::msleep(static_cast<unsigned long>(milliseconds));
}
