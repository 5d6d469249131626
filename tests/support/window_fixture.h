#pragma once
// A main window built offscreen in a fresh AppDir, with the scripted toolkit
// installed.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <memory>

#include "files/app_dir.h"
#include "tests/support/scripted_toolkit.h"
#include "tests/support/temp_dir.h"
#include "window/Unit1.h"

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppDir = dir.path();
    form = std::make_unique<TForm1>();
  }
  void TearDown() override { form.reset(); }

 public:
  // Files dropped from a file manager onto a control of the window, the
  // toolkit's drag-and-drop events delivered as a drop delivers them, and
  // the work the drop leaves queued run. False when the window refused them.
  bool DropFiles(QWidget* onto, const QStringList& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    data.setUrls(urls);
    const QPoint at = onto->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(onto, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(onto, &drop);
    QCoreApplication::processEvents();
    return drop.isAccepted();
  }

  // The path texts of the list's rows, in order.
  QStringList RowPaths() const {
    QStringList paths;
    for (int i = 0; i < form->SoundRowCount(); ++i) paths << form->SoundRowPath(i);
    return paths;
  }

 protected:
  TempDir dir;
  ScriptedToolkit tk;
  std::unique_ptr<TForm1> form;
};
