/*
 * Builds the fixed-size main window, connects its controls to their handlers and decides whether
 * it may close. The constructor creates the controls first, since the connections, the tab order
 * and the first ShowMemoryGauge all use them. Events reach FormWndProc through event():
 * PlayEndMessage goes to PlayEnd, and the rest to QWidget. A close request is judged in
 * FormCloseQuery from UartHandle, converting_ and PreviewHandle, where -1 in a handle means idle.
 * Form1 and PlayEndMessage are also read by the preview's output callback on another thread, so
 * both must be set before a preview starts.
 */
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>

#include "files/app_dir.h"
#include "files/file_routines.h"
#include "link/dir_image.h"
#include "link/uart.h"
#include "window/Unit1.h"
#include "window/preview_player.h"
#include "window/window_link.h"

// Set by the constructor and cleared by the destructor; the preview's callback posts nothing while
// it is null.
TForm1* Form1 = nullptr;
// 0 means not registered yet; the constructor replaces it with a type from registerEventType.
int PlayEndMessage = 0;

// The preview and the upload both turn a row's text into a file name here, so the same text leads
// both to the same file.
std::string RowFile(const QString& relative) { return FullPath(relative.toStdString()); }

// The position is lowered before Qt sees it: at 80 of 100, SetMax(50) leaves 50 of 50. setRange
// resets a bar whose value falls outside the new range, so setValue has to come after it.
void TProgressBar::SetMax(int max) {
  max_ = max;
  if (position_ > max_) position_ = max_;
  setRange(0, max_);
  setValue(position_);
}

void TProgressBar::SetPosition(int position) {
  // Clamps to 0..max_: with max_ 10, -3 gives 0 and 12 gives 10. PlayEnd can therefore add 1 per
  // buffer without passing the end.
  position_ = position < 0 ? 0 : position > max_ ? max_ : position;
  setValue(position_);
}

namespace {

QFont SongFont(bool bold) {
  QFont font(QStringLiteral("SimSun"));
  font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("AR PL UMing CN"),
                    QStringLiteral("AR PL SungtiL GB"), QStringLiteral("Noto Serif CJK SC")});
  // A size in pixels keeps the text in step with the fixed pixel geometry used for every control
  // here.
  font.setPixelSize(16);
  font.setBold(bold);
  return font;
}

// Returns the widget it was given, so that a control can be created, placed and stored in one
// expression.
template <typename W>
W* Place(W* widget, int left, int top, int width, int height) {
  widget->setGeometry(left, top, width, height);
  return widget;
}

QLabel* MakeLabel(QWidget* parent, const QString& text, int l, int t, int w, int h) {
  return Place(new QLabel(text, parent), l, t, w, h);
}

QPushButton* MakeButton(QWidget* parent, const QString& text, int l, int t) {
  auto* b = Place(new QPushButton(text, parent), l, t, 75, 25);
  b->setAutoDefault(false);
  return b;
}

QComboBox* MakeChoice(QWidget* parent, const QStringList& items, int l, int t, int w) {
  auto* c = Place(new QComboBox(parent), l, t, w, 24);
  c->setEditable(false);
  c->addItems(items);
  c->setCurrentIndex(0);
  return c;
}

}  // namespace

// Children created with this as parent are freed by Qt; the two file dialogs have no parent and
// are deleted in the destructor. CustomizeWindowHint drops the default decorations, so there is no
// maximize button.
TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {
  Form1 = this;
  setObjectName("Form1");
  setWindowTitle(kAppTitle);
  setFixedSize(800, 600);
  setFont(SongFont(false));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(208, 224, 240));
  setPalette(pal);
  setAutoFillBackground(true);

  QStringList ports;
  // The item text itself is handed to the link sessions as the port name.
  for (int i = 1; i <= 16; ++i) ports << QStringLiteral("COM%1").arg(i);

  UartPort = MakeChoice(this, ports, 96, 12, 81);
  OpenDialog = new TFileDialog(FileDialogKind::Open);
  Label1 = MakeLabel(this, QStringLiteral("串口选择："), 24, 17, 80, 16);
  FileList = Place(new QTableWidget(0, 5, this), 16, 80, 753, 433);
  ProgressBar = Place(new TProgressBar(this), 96, 527, 673, 25);
  LabelProgress = MakeLabel(this, QStringLiteral("进度指示："), 16, 532, 80, 16);
  Label5 = MakeLabel(this, QStringLiteral("通信速率(bps)："), 184, 17, 120, 16);
  QStringList bauds;
  // Handlers read the rate back from the item text with toInt. The link test passes the rates in
  // this order and selects the answering one by its index.
  for (int baud : kLinkBauds) bauds << QString::number(baud);
  UartBaud = MakeChoice(this, bauds, 296, 12, 81);
  Label2 = MakeLabel(this, QStringLiteral("产品型号："), 384, 17, 80, 16);
  QStringList models;
  // Added in model order, so the combo index is the model number that ShowMemoryGauge and the link
  // test work with.
  for (int m = 0; m < kModelCount; ++m) models << QString::fromUtf8(ModelName(m));
  ProductType = MakeChoice(this, models, 456, 12, 153);
  SaveDialog = new TFileDialog(FileDialogKind::Save);
  BtnBrowse = MakeButton(this, QStringLiteral("加入WAV"), 16, 48);
  BtnInput = MakeButton(this, QStringLiteral("导入列表"), 176, 48);
  BtnOutput = MakeButton(this, QStringLiteral("导出列表"), 256, 48);
  BtnClear = MakeButton(this, QStringLiteral("清空列表"), 336, 48);
  BtnDownload = MakeButton(this, QStringLiteral("开始下载"), 694, 12);
  BtnPlay = MakeButton(this, QStringLiteral("播放试听"), 416, 48);
  BtnStop = MakeButton(this, QStringLiteral("停止试听"), 496, 48);
  BtnTest = MakeButton(this, QStringLiteral("通信测试"), 614, 12);
  BtnUpload = MakeButton(this, QStringLiteral("开始上传"), 694, 48);
  EditSaveName = Place(new QLineEdit(QStringLiteral("上传文件名"), this), 576, 48, 113, 24);
  BtnWave = MakeButton(this, QStringLiteral("转换WAV"), 96, 48);
  LabelMemory = MakeLabel(this, QString(), 16, 560, 544, 25);

  BtnDownload->setFont(SongFont(true));
  BtnUpload->setFont(SongFont(true));
  BtnStop->setEnabled(false);
  EditSaveName->setMaxLength(100);
  // Files dropped on it go to the window's drop, not into the name as text.
  EditSaveName->setAcceptDrops(false);
  EditSaveName->setToolTip(QStringLiteral("输入上传后生成的文件名"));

  // At the right end of the band under the progress area; ticked at start,
  // and kept for the run only, as every choice in the window is.
  CheckVerify = Place(new QCheckBox(QStringLiteral("下载后校验"), this), 649, 560, 120, 25);
  CheckVerify->setChecked(true);
  CheckVerify->setToolTip(QStringLiteral("下载结束后读回模块中的数据，逐页与下载的数据比对"));

  // Report-style list: grid lines, whole-row single selection, read-only,
  // selection kept visible without the focus.
  FileList->setToolTip(QStringLiteral("双击相应文件可播放试听"));
  FileList->setHorizontalHeaderLabels(
      {QStringLiteral("序号"), QStringLiteral("文件名"), QStringLiteral("数据(Byte)"), QStringLiteral("频率(Hz)"),
       QStringLiteral("时间(秒)")});
  FileList->setShowGrid(true);
  FileList->setSelectionBehavior(QAbstractItemView::SelectRows);
  FileList->setSelectionMode(QAbstractItemView::SingleSelection);
  FileList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FileList->verticalHeader()->setVisible(false);
  FileList->setWordWrap(false);
  FileList->horizontalHeader()->setMinimumSectionSize(50);
  FileList->horizontalHeader()->setHighlightSections(false);
  // The widths add up to 710 of the table's 753 pixels, which leaves 43 for the frame and a
  // vertical scroll bar.
  const int widths[5] = {50, 400, 100, 80, 80};
  for (int c = 0; c < 5; ++c) FileList->setColumnWidth(c, widths[c]);
  QPalette listPal = FileList->palette();
  listPal.setColor(QPalette::Inactive, QPalette::Highlight, listPal.color(QPalette::Active, QPalette::Highlight));
  listPal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   listPal.color(QPalette::Active, QPalette::HighlightedText));
  FileList->setPalette(listPal);
  // A column cannot be narrowed below its starting width.
  connect(FileList->horizontalHeader(), &QHeaderView::sectionResized, this, [this, widths](int c, int, int size) {
    // setColumnWidth emits sectionResized again, but then size equals the minimum and the
    // recursion ends: column 1 dragged to 300 is set back to 400, and 400 < 400 is false. widths
    // is captured by copy because the array is local to the constructor.
    if (c >= 0 && c < 5 && size < widths[c]) FileList->setColumnWidth(c, widths[c]);
  });

  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  ProgressBar->setFocusPolicy(Qt::NoFocus);

  // Keyboard focus order.
  QWidget* order[] = {UartPort, FileList, ProgressBar, UartBaud, ProductType, BtnBrowse, BtnInput, BtnOutput,
                      BtnClear, BtnDownload, BtnPlay, BtnStop, BtnTest, BtnUpload, EditSaveName, BtnWave};
  // Each call links one neighbouring pair, 15 for the 16 widgets; the next line extends the chain
  // from its last widget.
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
  setTabOrder(BtnWave, CheckVerify);

  connect(BtnBrowse, &QPushButton::clicked, this, [this] { BtnBrowseClick(BtnBrowse); });
  connect(BtnInput, &QPushButton::clicked, this, [this] { BtnInputClick(BtnInput); });
  connect(BtnOutput, &QPushButton::clicked, this, [this] { BtnOutputClick(BtnOutput); });
  connect(BtnClear, &QPushButton::clicked, this, [this] { BtnClearClick(BtnClear); });
  connect(BtnDownload, &QPushButton::clicked, this, [this] { BtnDownloadClick(BtnDownload); });
  connect(BtnPlay, &QPushButton::clicked, this, [this] { BtnPlayClick(BtnPlay); });
  connect(BtnStop, &QPushButton::clicked, this, [this] { BtnStopClick(BtnStop); });
  connect(BtnTest, &QPushButton::clicked, this, [this] { BtnTestClick(BtnTest); });
  connect(BtnUpload, &QPushButton::clicked, this, [this] { BtnUploadClick(BtnUpload); });
  connect(BtnWave, &QPushButton::clicked, this, [this] { BtnWaveClick(BtnWave); });
  connect(FileList, &QTableWidget::cellDoubleClicked, this, [this](int, int) { FileListDblClick(FileList); });
  // The rows tell the gauge themselves (window/sound_list.cpp); the model is
  // chosen by the user or found by the link test.
  connect(ProductType, &QComboBox::currentIndexChanged, this, [this] { ShowMemoryGauge(); });
  SetUpAudioDrop();
  // The model was selected before its signal was connected, so the first weighing has to be asked
  // for here.
  ShowMemoryGauge();

  OpenDialog->InitialDir = QString::fromStdString(AppDir);
  SaveDialog->InitialDir = QString::fromStdString(AppDir);
  // A folder that cannot be made here is told of by the import or upload
  // that needs it, with its own notice.
  MakeDirs(FullPath("download"));
  MakeDirs(FullPath("upload"));
  PreviewHandle = -1;
  // Registered once per process; a later window would go on using the same type.
  if (PlayEndMessage == 0) PlayEndMessage = QEvent::registerEventType();
  UartHandle = -1;
}

TForm1::~TForm1() {
  // Stops the output while the buttons that BtnStopClick changes still exist and Form1 is still
  // set.
  if (PreviewHandle != -1) BtnStopClick(this);
  delete OpenDialog;
  delete SaveDialog;
  // Leaves the pointer alone if another window has taken it over.
  if (Form1 == this) Form1 = nullptr;
}

// Only ever sets CanClose to false, so the caller must pass it in as true. Link work and
// conversion refuse outright; a running preview only asks.
void TForm1::FormCloseQuery(QObject*, bool& CanClose) {
  if (UartHandle != -1) {
    // Shown aside: the operation goes on reading while the refusal is read.
    Tk().ShowNoticeAside(uploading_ ? QStringLiteral("正在上传数据，无法关闭程序！")
                                    : QStringLiteral("正在下载数据，无法关闭程序！"));
    CanClose = false;
    return;
  }
  if (converting_) {
    Tk().ShowNoticeAside(QStringLiteral("正在转换音频文件，无法关闭程序！按Esc键可停止转换。"));
    CanClose = false;
    return;
  }
  if (PreviewHandle != -1) {
    // 2 is Cancel. The preview may end by itself while the question is open; BtnStopClick then
    // finds PreviewHandle at -1 and does nothing.
    if (Tk().MessageBox(QStringLiteral("正在播放音频文件，确定要退出吗？")) == 2) {
      CanClose = false;
      return;
    }
    BtnStopClick(this);
  }
}

bool TForm1::FormWndProc(QEvent* message) {
  if (message->type() == static_cast<QEvent::Type>(PlayEndMessage)) {
    PlayEnd();
    return true;
  }
  // Calls the base class by name: a plain event() would come straight back here without end.
  return QWidget::event(message);
}

bool TForm1::event(QEvent* e) { return FormWndProc(e); }

void TForm1::closeEvent(QCloseEvent* e) {
  bool canClose = true;
  FormCloseQuery(this, canClose);
  if (canClose)
    e->accept();
  else
    e->ignore();
}

void TForm1::showEvent(QShowEvent* e) {
  // Only the first show centres the window, so one shown again stays where the user moved it.
  if (!centred_) {
    centred_ = true;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = frameGeometry();
      // For a free area of 1920 x 1080 at the origin and a frame of 800 x 600, the top left corner
      // becomes (560, 240). The frame is used because move() places a window by its frame.
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  QWidget::showEvent(e);
}
