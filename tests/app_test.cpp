/*
 * Checks the main window as it stands after construction, then how a few of its handlers behave,
 * working directly on the TForm1 that the fixture keeps in form. The layout tests compare live
 * widgets with literal tables of geometry, text and state. The behaviour tests call handlers and
 * read the outcome from the widgets or from the notices and questions recorded in tk. Where a test
 * changes state outside the form, such as UartHandle or the environment, it puts the old value
 * back itself. The last test needs no window: it runs the real QtToolkit dialogs with HOME pointed
 * at an empty folder.
 */
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QTimer>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/window_fixture.h"
#include "window/window_link.h"

namespace {

struct ControlRow {
  const char* name;
  QWidget* TForm1::*member;
  const char* kind;
  QRect geometry;
  QString text;
  bool enabled;
};

// Each cast yields null unless the widget is of that class, so the first match decides which
// getter is read. Any other kind gives an empty string, which is why the table and the progress
// bar are listed with "" below, although QProgressBar has a text() of its own.
QString TextOf(QWidget* w) {
  if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
  if (auto* b = qobject_cast<QCheckBox*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
  return {};
}

}  // namespace

using AppWindowTest = WindowTest;

TEST_F(AppWindowTest, WindowHasTitleFixedSizeColourAndNoMaximize) {
  EXPECT_EQ(form->windowTitle(), QStringLiteral("ORVEL语音录放模块管理软件"));
  // Equal minimum, maximum and current sizes are what make the window impossible to resize.
  EXPECT_EQ(form->size(), QSize(800, 600));
  EXPECT_EQ(form->minimumSize(), QSize(800, 600));
  EXPECT_EQ(form->maximumSize(), QSize(800, 600));
  const Qt::WindowFlags f = form->windowFlags();
  EXPECT_TRUE(f & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(f & Qt::WindowSystemMenuHint);
  EXPECT_EQ(form->palette().color(QPalette::Window), QColor(208, 224, 240));
  // Qt returns -1 here for a font sized in points, so this also holds the form to a size given in
  // pixels.
  EXPECT_EQ(form->font().pixelSize(), 16);
  EXPECT_EQ(form->font().family(), QStringLiteral("SimSun"));
  EXPECT_FALSE(form->font().bold());
  EXPECT_TRUE(form->BtnDownload->font().bold());
  EXPECT_TRUE(form->BtnUpload->font().bold());
  EXPECT_FALSE(form->BtnTest->font().bold());
}

TEST_F(AppWindowTest, EveryControlHasItsKindPlaceTextAndState) {
  TForm1* f = form.get();
  const struct {
    const char* name;
    QWidget* widget;
    const char* kind;
    QRect geometry;
    QString text;
    bool enabled;
  } rows[] = {
      {"Label1", f->Label1, "QLabel", {24, 17, 80, 16}, "串口选择：", true},
      {"UartPort", f->UartPort, "QComboBox", {96, 12, 81, 24}, "COM1", true},
      {"Label5", f->Label5, "QLabel", {184, 17, 120, 16}, "通信速率(bps)：", true},
      {"UartBaud", f->UartBaud, "QComboBox", {296, 12, 81, 24}, "57600", true},
      {"Label2", f->Label2, "QLabel", {384, 17, 80, 16}, "产品型号：", true},
      {"ProductType", f->ProductType, "QComboBox", {456, 12, 153, 24}, "ORVEL(04)-04Mb", true},
      {"BtnTest", f->BtnTest, "QPushButton", {614, 12, 75, 25}, "通信测试", true},
      {"BtnDownload", f->BtnDownload, "QPushButton", {694, 12, 75, 25}, "开始下载", true},
      {"BtnBrowse", f->BtnBrowse, "QPushButton", {16, 48, 75, 25}, "加入WAV", true},
      {"BtnWave", f->BtnWave, "QPushButton", {96, 48, 75, 25}, "转换WAV", true},
      {"BtnInput", f->BtnInput, "QPushButton", {176, 48, 75, 25}, "导入列表", true},
      {"BtnOutput", f->BtnOutput, "QPushButton", {256, 48, 75, 25}, "导出列表", true},
      {"BtnClear", f->BtnClear, "QPushButton", {336, 48, 75, 25}, "清空列表", true},
      {"BtnPlay", f->BtnPlay, "QPushButton", {416, 48, 75, 25}, "播放试听", true},
      {"BtnStop", f->BtnStop, "QPushButton", {496, 48, 75, 25}, "停止试听", false},
      {"EditSaveName", f->EditSaveName, "QLineEdit", {576, 48, 113, 24}, "上传文件名", true},
      {"BtnUpload", f->BtnUpload, "QPushButton", {694, 48, 75, 25}, "开始上传", true},
      {"FileList", f->FileList, "QTableWidget", {16, 80, 753, 433}, "", true},
      {"LabelProgress", f->LabelProgress, "QLabel", {16, 532, 80, 16}, "进度指示：", true},
      {"ProgressBar", f->ProgressBar, "QProgressBar", {96, 527, 673, 25}, "", true},
      {"CheckVerify", f->CheckVerify, "QCheckBox", {649, 560, 120, 25}, "下载后校验", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Must be an ASSERT: the lines after it dereference the widget.
    ASSERT_NE(r.widget, nullptr);
    // inherits() goes by class name through the meta-object and accepts subclasses, so ProgressBar
    // passes as a QProgressBar even though it adds methods such as SetMax and SetPosition.
    EXPECT_TRUE(r.widget->inherits(r.kind));
    EXPECT_EQ(r.widget->geometry(), r.geometry);
    EXPECT_EQ(TextOf(r.widget), r.text);
    EXPECT_EQ(r.widget->isEnabled(), r.enabled);
    // These three controls must have a tooltip and the rest must have none, so a tooltip added to
    // another control has to be entered here too.
    const bool tooltip = r.widget == f->FileList || r.widget == f->EditSaveName || r.widget == f->CheckVerify;
    EXPECT_EQ(!r.widget->toolTip().isEmpty(), tooltip);
  }
  EXPECT_EQ(f->FileList->toolTip(), QStringLiteral("双击相应文件可播放试听"));
  EXPECT_EQ(f->EditSaveName->toolTip(), QStringLiteral("输入上传后生成的文件名"));
  EXPECT_EQ(f->EditSaveName->maxLength(), 100);
  EXPECT_EQ(f->CheckVerify->toolTip(), QStringLiteral("下载结束后读回模块中的数据，逐页与下载的数据比对"));
  EXPECT_TRUE(f->CheckVerify->isChecked());
}

TEST_F(AppWindowTest, ChoiceListsHoldTheirItemsAndChooseOnlyFromThem) {
  QStringList ports;
  for (int i = 1; i <= 16; ++i) ports << QStringLiteral("COM%1").arg(i);
  const struct {
    QComboBox* box;
    QStringList items;
  } lists[] = {
      {form->UartPort, ports},
      {form->UartBaud, {"57600", "115200", "230400", "460800"}},
      {form->ProductType, {"ORVEL(04)-04Mb", "ORVEL(08)-08Mb", "ORVEL(16)-16Mb", "ORVEL(32)-32Mb", "ORVEL(64)-64Mb"}},
  };
  for (const auto& l : lists) {
    QStringList items;
    for (int i = 0; i < l.box->count(); ++i) items << l.box->itemText(i);
    EXPECT_EQ(items, l.items);
    // The first item is the one selected at start, which agrees with the COM1, 57600 and
    // ORVEL(04)-04Mb texts in the control table.
    EXPECT_EQ(l.box->currentIndex(), 0);
    EXPECT_FALSE(l.box->isEditable());
  }
}

TEST_F(AppWindowTest, FileListColumnsAndSettings) {
  QTableWidget* list = form->FileList;
  const char* captions[] = {"序号", "文件名", "数据(Byte)", "频率(Hz)", "时间(秒)"};
  const int widths[] = {50, 400, 100, 80, 80};
  // Stops the test on a wrong count, since horizontalHeaderItem() returns null for a column that
  // does not exist.
  ASSERT_EQ(list->columnCount(), 5);
  for (int c = 0; c < 5; ++c) {
    EXPECT_EQ(list->horizontalHeaderItem(c)->text(), QString::fromUtf8(captions[c]));
    EXPECT_EQ(list->columnWidth(c), widths[c]);
    list->setColumnWidth(c, 10);  // cannot be narrowed below its width
    EXPECT_EQ(list->columnWidth(c), widths[c]);
  }
  EXPECT_EQ(list->rowCount(), 0);
  EXPECT_TRUE(list->showGrid());
  EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
  // With equal colours the selected row looks the same when the window is not the active one.
  EXPECT_EQ(list->palette().color(QPalette::Inactive, QPalette::Highlight),
            list->palette().color(QPalette::Active, QPalette::Highlight));
}

TEST_F(AppWindowTest, ProgressAreaStartsEmpty) {
  EXPECT_EQ(form->ProgressBar->minimum(), 0);
  EXPECT_EQ(form->ProgressBar->Max(), 100);
  EXPECT_EQ(form->ProgressBar->maximum(), 100);
  EXPECT_EQ(form->ProgressBar->Position(), 0);
  // The position is clamped to the maximum: 9 with a maximum of 4 becomes 4, and lowering the
  // maximum to 2 pulls it down to 2. Plain QProgressBar::setValue would ignore the 9 instead.
  form->ProgressBar->SetMax(4);
  form->ProgressBar->SetPosition(9);
  EXPECT_EQ(form->ProgressBar->Position(), 4);
  form->ProgressBar->SetMax(2);
  EXPECT_EQ(form->ProgressBar->Position(), 2);
}

TEST_F(AppWindowTest, TabOrderFollowsTheTable) {
  TForm1* f = form.get();
  const std::vector<QWidget*> order = {f->UartPort,  f->FileList, f->ProgressBar,  f->UartBaud, f->ProductType,
                                       f->BtnBrowse, f->BtnInput, f->BtnOutput,    f->BtnClear, f->BtnDownload,
                                       f->BtnPlay,   f->BtnStop,  f->BtnTest,      f->BtnUpload, f->EditSaveName,
                                       f->BtnWave};
  std::vector<QWidget*> chain;
  QWidget* w = f->UartPort;
  do {
    // The focus chain is a ring through every widget of the window, labels and inner parts
    // included, so those not in the expected order are skipped. CheckVerify is not in it either,
    // so its place goes unchecked.
    if (std::find(order.begin(), order.end(), w) != order.end()) chain.push_back(w);
    w = w->nextInFocusChain();
  } while (w != f->UartPort && chain.size() < 40);
  EXPECT_EQ(chain, order);
}

TEST_F(AppWindowTest, StartCreatesWorkingDirectoriesAndKeepsExistingOnes) {
  namespace fs = std::filesystem;
  EXPECT_TRUE(fs::is_directory(dir / "download"));
  EXPECT_TRUE(fs::is_directory(dir / "upload"));
  WriteFileBytes(dir / "download/keep.bin", "BIN ");
  // The old form is destroyed before the new one is built; assigning alone would construct the
  // second while the first still lived. The second start then meets an existing download folder
  // with a file in it.
  form.reset();
  form = std::make_unique<TForm1>();
  EXPECT_EQ(ReadFileBytes(dir / "download/keep.bin"), "BIN ");
  EXPECT_EQ(form->OpenDialog->InitialDir, QString::fromStdString(dir.path()));
  EXPECT_EQ(form->SaveDialog->InitialDir, QString::fromStdString(dir.path()));
  EXPECT_NE(PlayEndMessage, 0);
  EXPECT_EQ(UartHandle, -1);
}

TEST_F(AppWindowTest, CloseQueryRefusesWhileThePortIsOpenAndClosesOtherwise) {
  bool canClose = true;
  form->FormCloseQuery(form.get(), canClose);
  EXPECT_TRUE(canClose);
  EXPECT_TRUE(tk.notices.isEmpty());
  EXPECT_TRUE(tk.questions.isEmpty());

  UartHandle = 7;  // a link operation holds the port
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Set back to true each time, so that the false checked below comes from this call and not
    // from the previous one.
    canClose = true;
    form->FormCloseQuery(form.get(), canClose);
    EXPECT_FALSE(canClose);
  }
  // The same refusal through Qt's own close path: the handler's answer has to reach the event as
  // not accepted.
  QCloseEvent close;
  QApplication::sendEvent(form.get(), &close);
  EXPECT_FALSE(close.isAccepted());
  UartHandle = -1;
  // Three refusals, three notices: two from the direct calls and one from the close event.
  EXPECT_EQ(tk.notices, QStringList(3, QStringLiteral("正在下载数据，无法关闭程序！")));
}

TEST_F(AppWindowTest, RowsAreNumberedByPositionAndRestartAfterClear) {
  form->BtnClearClick(form->BtnClear);  // empty list: nothing happens
  EXPECT_EQ(form->SoundRowCount(), 0);
  // Each data byte holds two samples, so 4000 bytes at 8000 Hz are 8000 samples and the time
  // column reads 1.0. A sound without data is still listed, with 0.0.
  form->AddSoundRow("download\\a.bin", 4000, 8000);
  form->AddSoundRow("download\\语音.bin", 0, 12000);
  // Guards the loop below, where item() would return null for a missing row.
  ASSERT_EQ(form->SoundRowCount(), 2);
  const char* expect[2][5] = {{"1", "download\\a.bin", "4000", "8000", "1.0"},
                              {"2", "download\\语音.bin", "0", "12000", "0.0"}};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 5; ++c) EXPECT_EQ(form->FileList->item(r, c)->text(), QString::fromUtf8(expect[r][c]));
  EXPECT_EQ(form->SoundRowPath(1), QStringLiteral("download\\语音.bin"));
  EXPECT_EQ(form->FileListSelCount(), 0);
  form->FileList->selectRow(1);
  EXPECT_EQ(form->FileListSelCount(), 1);
  EXPECT_EQ(form->FileListSelectedIndex(), 1);

  form->BtnClearClick(form->BtnClear);
  EXPECT_EQ(form->SoundRowCount(), 0);
  EXPECT_EQ(form->FileListSelCount(), 0);
  // Added after a clear, this row must be number 1 again rather than continue from 3.
  form->AddSoundRow("download\\b.bin", 256, 16000);
  EXPECT_EQ(form->FileList->item(0, 0)->text(), "1");
  EXPECT_TRUE(tk.notices.isEmpty());
}

// The toolkit's own file dialog keeps its view and history somewhere; the
// tool persists no settings, so nothing of it may land in the user's folder.
TEST(QtToolkitTest, FileDialogsLeaveNothingInTheUsersConfiguration) {
  TempDir home;
  // qgetenv gives a null array for an unset variable and an empty one for a variable set to
  // nothing. The restore below relies on that difference.
  const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", QByteArray::fromStdString(home.path()));
  // Without this variable the configuration folder falls back to .config under HOME, so settings
  // written by Qt would land in the temporary folder.
  qunsetenv("XDG_CONFIG_HOME");
  QtToolkit toolkit;
  for (const FileDialogKind kind : {FileDialogKind::Open, FileDialogKind::Save}) {
    // Closed by the user as soon as it shows.
    QTimer::singleShot(50, [] {
      // Runs inside the dialog's own event loop, which is why the timer is started before the call
      // that shows the dialog.
      if (QWidget* dialog = QApplication::activeModalWidget()) dialog->close();
    });
    QString chosen;
    // Closing the dialog counts as cancelling, hence false. Each dialog also starts in the watched
    // folder, so merely browsing there must not create anything.
    EXPECT_FALSE(toolkit.ExecuteFileDialog({kind, QStringLiteral("List File(*.lst)|*.lst"), QString::fromStdString(home.path())},
                                           chosen));
  }
  qputenv("HOME", oldHome);
  if (oldConfig.isNull())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", oldConfig);
  std::vector<std::string> left;
  // The walk lists folders as well as files, so even an empty configuration folder left behind
  // fails the test.
  for (const auto& e : std::filesystem::recursive_directory_iterator(home.path())) left.push_back(e.path());
  // The message is evaluated only when the check fails, so front() is never called on an empty
  // vector.
  EXPECT_TRUE(left.empty()) << left.front();
}
