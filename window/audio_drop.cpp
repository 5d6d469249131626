// Files dropped onto the window, or chosen with the list's 加入音频文件…:
// any audio is converted into a sound file under download with the menu's
// settings, by the set conversion orvel-cli's convert runs, and listed; a
// list file loads as 导入列表 loads one; a sound file is checked as a list
// import checks its rows and listed. One notice at the end names every file
// that was not added, with its reason. What is taken, refused and said is
// decided by AddDrop (convert/drop_plan.h); here are the window's rows, its
// lock, the progress pumped while the converter loads and runs, and Esc.
#include <QActionGroup>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <future>

#include "convert/convert_loader.h"
#include "convert/drop_plan.h"
#include "sound/adpcm_search.h"
#include "window/Unit1.h"
#include "window/window_link.h"

namespace {

constexpr int kMenuRates[4] = {16000, 11025, 8000, 6000};
constexpr double kLevelLufs = -16;
constexpr double kTrimDbfs = -50;
// While a file converts, events are pumped at least this often, so that the
// window repaints and Esc is seen, as far as the conversion lets them: it
// asks whether to stop once a block (about a second of sound, some 30 ms
// through the searching encoder, well under 1 ms through the standard one).
// A pump costs some 20 us when nothing needs painting.
constexpr qint64 kPumpEveryMs = 40;
constexpr int kStepUnits = 1000;

// Esc while the window is locked for a conversion: no control has the
// keyboard then, so the key is caught on its way to any of them.
class EscStop : public QObject {
 public:
  explicit EscStop(TForm1& form) : form_(form) { qApp->installEventFilter(this); }
  ~EscStop() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(e)->key() != Qt::Key_Escape) return false;
    // A notice shown meanwhile takes its own Esc.
    if (QApplication::activeModalWidget()) return false;
    form_.RequestConvertStop();
    return true;
  }

 private:
  TForm1& form_;
};

}  // namespace

void TForm1::SetUpAudioDrop() {
  setAcceptDrops(true);

  ListMenu = new QMenu(this);
  ListMenu->setFont(font());
  ActionAddAudio = ListMenu->addAction(QStringLiteral("加入音频文件…"));
  ListMenu->addSeparator();
  QMenu* rates = ListMenu->addMenu(QStringLiteral("采样频率"));
  rates->setFont(font());
  auto* rateGroup = new QActionGroup(this);
  for (int i = 0; i < 4; ++i) {
    ActionRate[i] = rates->addAction(QStringLiteral("%1 Hz").arg(kMenuRates[i]));
    ActionRate[i]->setCheckable(true);
    rateGroup->addAction(ActionRate[i]);
  }
  ActionRateFit = rates->addAction(QStringLiteral("按所选产品型号自动选择（全部声音装得下的最高频率）"));
  ActionRateFit->setCheckable(true);
  rateGroup->addAction(ActionRateFit);
  ActionRate[0]->setChecked(true);
  // The submenu's caption tells the rate chosen without opening it.
  const auto caption = [this, rates](QAction* chosen) {
    rates->setTitle(QStringLiteral("采样频率：") + (chosen == ActionRateFit ? QStringLiteral("自动") : chosen->text()));
  };
  caption(ActionRate[0]);
  connect(rateGroup, &QActionGroup::triggered, this, caption);
  const auto toggle = [this](const QString& text, bool on) {
    QAction* a = ListMenu->addAction(text);
    a->setCheckable(true);
    a->setChecked(on);
    return a;
  };
  ActionLoudness = toggle(QStringLiteral("响度均衡（-16 LUFS）"), false);
  ActionTrim = toggle(QStringLiteral("去除首尾静音（-50 dBFS以下）"), false);
  ActionHighQuality = toggle(QStringLiteral("高质量编码"), true);
  ActionHighQualityWav = toggle(QStringLiteral("加入WAV也用高质量编码"), false);
  connect(ActionAddAudio, &QAction::triggered, this, [this] { AddAudioClick(); });

  FileList->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(FileList, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { ListMenu->popup(FileList->viewport()->mapToGlobal(at)); });

  // The window's font spaces its lines by less than its Chinese glyphs are
  // tall (15 pixels for 16 in AR PL UMing), so that two lines of them touch:
  // the hint's lines are one and a half times the size apart, as Chinese
  // text is usually set.
  LabelDropHint = new QLabel(QStringLiteral("<p style=\"line-height:150%\">可以把音频文件（MP3、M4A、WAV等）拖到这里加入列表"
                                            "<br>右键单击列表可设置转换方式</p>"),
                             FileList->viewport());
  LabelDropHint->setTextFormat(Qt::RichText);
  LabelDropHint->setAlignment(Qt::AlignCenter);
  LabelDropHint->setAttribute(Qt::WA_TransparentForMouseEvents);
  QPalette hint = LabelDropHint->palette();
  hint.setColor(QPalette::WindowText, QColor(128, 128, 128));
  LabelDropHint->setPalette(hint);
  auto* layout = new QVBoxLayout(FileList->viewport());
  layout->addWidget(LabelDropHint);
}

int TForm1::SearchWidthForWav() const { return ActionHighQualityWav->isChecked() ? kSearchWidthDefault : 0; }

void TForm1::AddAudioClick() {
  FileDialogRequest request;
  request.kind = FileDialogKind::OpenMany;
  request.filter = QStringLiteral(
      "音频文件(*.mp3;*.m4a;*.aac;*.flac;*.ogg;*.opus;*.wav;*.wma;*.mp4;*.mkv;*.webm;*.mov)|*.mp3;*.m4a;*.aac;*.flac;"
      "*.ogg;*.opus;*.wav;*.wma;*.mp4;*.mkv;*.webm;*.mov|所有文件(*)|*");
  QStringList chosen;
  if (!Tk().ExecuteFilesDialog(request, chosen) || chosen.isEmpty()) return;
  AddDroppedFiles(chosen);
}

void TForm1::dragEnterEvent(QDragEnterEvent* e) {
  // Not while the link, a conversion or an import holds the window.
  if (UartHandle != -1 || converting_ || !isEnabled() || !e->mimeData()->hasUrls()) return;
  const QList<QUrl> urls = e->mimeData()->urls();
  if (std::any_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); })) e->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* e) {
  if (UartHandle != -1 || converting_ || !isEnabled()) return;
  QStringList paths;
  for (const QUrl& url : e->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  if (paths.isEmpty()) return;
  e->acceptProposedAction();
  // The file manager gets its answer first; the files are taken after.
  // Drops that come before the first is taken are taken with it.
  const bool queued = !droppedPaths_.isEmpty();
  droppedPaths_ << paths;
  if (queued) return;
  QTimer::singleShot(0, this, [this] {
    const QStringList taken = droppedPaths_;
    droppedPaths_.clear();
    AddDroppedFiles(taken);
  });
}

// The conversion the menu sets.
static ConvertSetPlan MenuConvertSettings(const TForm1& f) {
  ConvertSetPlan plan;
  plan.options.rate = kMenuRates[0];
  for (int i = 0; i < 4; ++i)
    if (f.ActionRate[i]->isChecked()) plan.options.rate = kMenuRates[i];
  plan.options.loudness = f.ActionLoudness->isChecked();
  plan.options.loudnessLufs = kLevelLufs;
  plan.options.peak = plan.options.loudness;
  plan.options.trim = f.ActionTrim->isChecked();
  plan.options.trimDbfs = kTrimDbfs;
  plan.options.searchWidth = f.ActionHighQuality->isChecked() ? kSearchWidthDefault : 0;
  plan.fit = f.ActionRateFit->isChecked();
  plan.model = f.ProductType->currentIndex();
  return plan;
}

// The drop's list is the window's own rows; the converter is loaded and
// run with the window locked and its events pumped.
class WindowDrop : public DropList {
 public:
  explicit WindowDrop(TForm1& form) : f_(form) {}
  bool IsFolder(const std::string& path) const override { return QFileInfo(QString::fromStdString(path)).isDir(); }
  std::vector<std::string> Rows() const override {
    std::vector<std::string> rows;
    for (int i = 0; i < f_.SoundRowCount(); ++i) rows.push_back(f_.SoundRowPath(i).toStdString());
    return rows;
  }
  void ClearRows() override { f_.ClearSoundRows(); }
  void AddRow(const std::string& row, int64_t dataBytes, int rate) override {
    f_.AddSoundRow(QString::fromStdString(row), dataBytes, rate);
  }
  std::vector<WeighedSound> Weighed() const override { return f_.WeighedRows(); }

  const ConverterCalls* LoadConverter(std::string& why) override {
    // The converter is loaded on the first conversion, as orvel-cli loads
    // it: the window starts without the audio libraries. Loading the module
    // maps its libraries, a good part of a second the first time: it
    // happens on a thread of its own while the window, locked already, goes
    // on repainting.
    f_.converting_ = true;
    f_.setEnabled(false);
    std::future<const Converter*> loading = std::async(std::launch::async, [&why] { return Converter::Load(why); });
    while (loading.wait_for(std::chrono::milliseconds(kPumpEveryMs / 2)) != std::future_status::ready)
      Tk().ProcessMessages();
    const Converter* converter = loading.get();
    if (converter) converter->RemoveItsTemporariesOnSignals();
    return converter;
  }

  ConvertSetEnd Convert(const ConverterCalls& converter, std::vector<SetFile>& files, const ConvertSetPlan& plan,
                        ConvertSetHooks hooks) override {
    f_.convertStop_ = false;
    QElapsedTimer clock;
    clock.start();
    qint64 pumpedAt = 0, askedAt = 0;
    const auto pump = [&] {
      Tk().ProcessMessages();
      pumpedAt = clock.elapsed();
    };
    // Each file is kStepUnits of the bar, moved within it as the file is read.
    int stepsDone = 0;
    hooks.begin = [&](const char* caption, int steps) {
      stepsDone = 0;
      f_.ProgressBar->SetMax(steps * kStepUnits);
      f_.ProgressBar->SetPosition(0);
      f_.LabelProgress->setText(QString::fromUtf8(caption));
      pump();
    };
    hooks.step = [&] {
      f_.ProgressBar->SetPosition(++stepsDone * kStepUnits);
      pump();
    };
    hooks.within = [&](double share) {
      const int at = stepsDone * kStepUnits + static_cast<int>(share * kStepUnits);
      if (at > f_.ProgressBar->Position()) f_.ProgressBar->SetPosition(at);
    };
    hooks.stopped = [&] {
      // Pumped now when waiting for the next ask, one more block as long as
      // the last, would pass the bound: with blocks of 30 ms, waiting for
      // 40 ms since the last pump would let two blocks, or more on a busy
      // machine, go by unpumped.
      const qint64 now = clock.elapsed();
      const qint64 block = now - askedAt;
      askedAt = now;
      if (now - pumpedAt + block >= kPumpEveryMs) pump();
      return f_.convertStop_;
    };
    const EscStop esc(f_);
    return ConvertSet(converter, files, plan, hooks);
  }

 private:
  TForm1& f_;
};

void TForm1::AddDroppedFiles(const QStringList& dropped) {
  std::vector<std::string> paths;
  for (const QString& path : dropped) paths.push_back(path.toStdString());
  WindowDrop window(*this);
  std::string notice;
  {
    // The window is unlocked on every way out, a failure thrown by the
    // conversion's threads included.
    struct Unlock {
      TForm1& f;
      ~Unlock() {
        if (f.converting_) f.setEnabled(true);
        f.converting_ = false;
      }
    } unlock{*this};
    notice = AddDrop(paths, MenuConvertSettings(*this), window);
  }
  if (!notice.empty()) ShowMessage(QString::fromStdString(notice));
}
