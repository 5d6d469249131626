#pragma once
// A main window built offscreen in a fresh AppDir, with the scripted toolkit
// installed.
#include <gtest/gtest.h>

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
