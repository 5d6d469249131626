// Files dropped onto the window, or chosen with the list's 加入音频文件…:
// any audio is converted into a sound file under download with the menu's
// settings, by the set conversion orvel-cli's convert runs, and listed; a
// list file loads as 导入列表 loads one; a sound file is checked as a list
// import checks its rows and listed. One notice at the end names every file
// that was not added, with its reason.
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
#include <set>

#include "convert/convert_loader.h"
#include "convert/convert_set.h"
#include "files/app_dir.h"
#include "files/file_routines.h"
#include "list/duration.h"
#include "link/dir_image.h"
#include "list/list_import.h"
#include "list/name_order.h"
#include "list/sound_take.h"
#include "sound/adpcm_search.h"
#include "sound/convert_notices.h"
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

const char kRowLimit[] = "数量限制，不能继续导入文件！";
const char kListedAlready[] = "列表中已有同名的声音，转换会覆盖它的声音文件，没有加入！";
const char kOneListFile[] = "一次只能导入一个列表文件，没有导入！";
const char kSoundListed[] = "列表中已有这个声音文件，没有再加入！";
const char kFolder[] = "是文件夹，没有加入（请拖入其中的文件）！";
const char kNoConverter[] = "无法加载音频转换模块，没有转换！";
const char kLeftByStop[] = "转换已停止，没有转换！";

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

// A file that was not added, where it stood among the dropped ones.
struct NotAdded {
  int order = 0;
  std::string name;  // the file's last part
  std::string reason;
  std::string cause;
};

bool HasSuffix(const QString& path, const char* suffix) {
  return QFileInfo(path).suffix().compare(QLatin1String(suffix), Qt::CaseInsensitive) == 0;
}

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

void TForm1::AddDroppedFiles(const QStringList& dropped) {
  // Rows follow the names as a person reads them: 2 before 10.
  std::vector<std::string> ordered;
  for (const QString& path : dropped) ordered.push_back(path.toStdString());
  OrderByName(ordered);
  QStringList paths;
  for (const std::string& path : ordered) paths << QString::fromStdString(path);

  std::vector<NotAdded> notAdded;
  const auto refuse = [&](int order, const QString& path, const std::string& reason, const std::string& cause = {}) {
    // A folder may come with a separator at its end.
    std::string named = path.toStdString();
    while (named.size() > 1 && named.back() == '/') named.pop_back();
    notAdded.push_back({order, std::string(PathLastPart(named)), reason, cause});
  };
  std::vector<int> audioOrder;
  std::vector<std::string> audioPaths;
  std::vector<std::pair<int, QString>> sounds;
  int listOrder = -1;
  for (int i = 0; i < paths.size(); ++i) {
    if (QFileInfo(paths[i]).isDir()) {
      refuse(i, paths[i], kFolder);
    } else if (HasSuffix(paths[i], "lst")) {
      if (listOrder == -1)
        listOrder = i;
      else
        refuse(i, paths[i], kOneListFile);
    } else if (HasSuffix(paths[i], "bin")) {
      sounds.emplace_back(i, paths[i]);
    } else {
      audioOrder.push_back(i);
      audioPaths.push_back(paths[i].toStdString());
    }
  }
  const bool fit = ActionRateFit->isChecked();
  const int model = ProductType->currentIndex();
  if (!audioPaths.empty() && fit && (model < 0 || model >= kModelCount)) {
    ShowMessage(QStringLiteral("请先选择产品型号！"));
    return;
  }

  // A list file first, as 导入列表 takes it: it replaces the list. Its
  // notice heads the one notice of the drop.
  QStringList lines;
  if (listOrder != -1) {
    ListLineFailure failedLine;
    const ListImportEnd end = ImportListFile(
        paths[listOrder].toStdString(), [&] { ClearSoundRows(); },
        [&](const ListImportRow& row) { AddSoundRow(QString::fromStdString(row.path), row.dataBytes, row.rate); },
        failedLine);
    lines << QString::fromStdString(ListImportNotice(end, failedLine.path));
  }

  // The files the rows name: "download/a.bin" and "download\a.bin" are one.
  std::set<std::string> listed;
  for (int i = 0; i < SoundRowCount(); ++i) listed.insert(RowFile(SoundRowPath(i)));
  int added = 0;

  // Sound files: listed where they are, or copied into download.
  for (const auto& [order, path] : sounds) {
    if (SoundRowCount() >= kSoundRowLimit) {
      refuse(order, path, kRowLimit);
      continue;
    }
    const TakenSound taken = TakeSoundFile(path.toStdString());
    if (!taken.refusal.empty()) {
      refuse(order, path, taken.refusal, taken.cause);
      continue;
    }
    if (!listed.insert(FullPath(taken.row)).second) {
      refuse(order, path, kSoundListed);
      continue;
    }
    AddSoundRow(QString::fromStdString(taken.row), taken.dataBytes, taken.rate);
    ++added;
  }

  // Audio: converted as a set, each file listed once it is made.
  std::vector<SetFile> files = SetFilesOf(audioPaths);
  int rowsLeft = kSoundRowLimit - SoundRowCount();
  for (SetFile& f : files) {
    if (!f.refusal.empty()) continue;
    if (listed.count(FullPath(f.row)))
      f.refusal = kListedAlready;
    else if (rowsLeft <= 0)
      f.refusal = kRowLimit;
    else
      --rowsLeft;
  }
  ConvertSetPlan plan;
  plan.options.rate = kMenuRates[0];
  for (int i = 0; i < 4; ++i)
    if (ActionRate[i]->isChecked()) plan.options.rate = kMenuRates[i];
  plan.options.loudness = ActionLoudness->isChecked();
  plan.options.loudnessLufs = kLevelLufs;
  plan.options.peak = plan.options.loudness;
  plan.options.trim = ActionTrim->isChecked();
  plan.options.trimDbfs = kTrimDbfs;
  plan.options.searchWidth = ActionHighQuality->isChecked() ? kSearchWidthDefault : 0;
  plan.fit = fit;
  plan.model = model;
  plan.alongside = WeighedRows();

  std::string chosen;
  std::vector<std::string> warnings;
  int made = 0;
  ConvertSetEnd end;
  // The converter is loaded on the first conversion, as orvel-cli loads it:
  // the window starts without the audio libraries.
  std::string unloaded;
  const Converter* converter = nullptr;
  if (std::any_of(files.begin(), files.end(), [](const SetFile& f) { return f.refusal.empty(); })) {
    // Loading the module maps its libraries, a good part of a second the
    // first time: it happens on a thread of its own while the window,
    // locked already, goes on repainting.
    converting_ = true;
    setEnabled(false);
    std::future<const Converter*> loading =
        std::async(std::launch::async, [&unloaded] { return Converter::Load(unloaded); });
    while (loading.wait_for(std::chrono::milliseconds(kPumpEveryMs / 2)) != std::future_status::ready)
      Tk().ProcessMessages();
    converter = loading.get();
    if (converter) {
      converter->RemoveItsTemporariesOnSignals();
    } else {
      for (SetFile& f : files)
        if (f.refusal.empty()) {
          f.refusal = kNoConverter;
          f.cause = unloaded;
        }
    }
  }
  if (converter) {
    convertStop_ = false;
    QElapsedTimer clock;
    clock.start();
    qint64 pumpedAt = 0, askedAt = 0;
    const auto pump = [&] {
      Tk().ProcessMessages();
      pumpedAt = clock.elapsed();
    };
    ConvertSetHooks hooks;
    // Each file is kStepUnits of the bar, moved within it as the file is read.
    int stepsDone = 0;
    hooks.begin = [&](const char* caption, int steps) {
      stepsDone = 0;
      ProgressBar->SetMax(steps * kStepUnits);
      ProgressBar->SetPosition(0);
      LabelProgress->setText(QString::fromUtf8(caption));
      pump();
    };
    hooks.step = [&] {
      ProgressBar->SetPosition(++stepsDone * kStepUnits);
      pump();
    };
    hooks.within = [&](double share) {
      const int at = stepsDone * kStepUnits + static_cast<int>(share * kStepUnits);
      if (at > ProgressBar->Position()) ProgressBar->SetPosition(at);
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
      return convertStop_;
    };
    hooks.made = [&](const SetFile& f) {
      AddSoundRow(QString::fromStdString(f.row), f.report.dataBytes, f.rate);
      ++made;
      for (const std::string& w : f.warnings) warnings.push_back(std::string(PathLastPart(f.path)) + "：" + w);
    };
    hooks.chosen = [&](const std::string& notice) { chosen = notice; };
    {
      const EscStop esc(*this);
      end = ConvertSet(*converter, files, plan, hooks);
    }
    added += made;
  }
  if (converting_) setEnabled(true);
  converting_ = false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const SetFile& f = files[i];
    // The whole set's refusal is told once, at the head of the notice.
    if (f.made || (end.how == ConvertSetEnd::How::Refused && f.refusal == end.refusal)) continue;
    // After a stop, the file it cut short and those never begun are left
    // out as much as any refused.
    if (end.how == ConvertSetEnd::How::Stopped && (f.refusal.empty() || f.refusal == kConvertStoppedNotice))
      refuse(audioOrder[i], paths[audioOrder[i]], kLeftByStop);
    else if (!f.refusal.empty())
      refuse(audioOrder[i], paths[audioOrder[i]], f.refusal, f.cause);
  }
  std::sort(notAdded.begin(), notAdded.end(), [](const NotAdded& a, const NotAdded& b) { return a.order < b.order; });

  if (end.how == ConvertSetEnd::How::Stopped) {
    lines << QString::fromUtf8(kConvertStoppedNotice);
    if (added > 0) lines << QStringLiteral("在此之前完成的%1个文件已加入列表。").arg(added);
  } else if (end.how == ConvertSetEnd::How::Refused) {
    lines << QString::fromStdString(end.refusal);
    if (added > 0) lines << QStringLiteral("已加入%1个声音文件。").arg(added);
  } else if (notAdded.empty() && made > 0) {
    lines << QString::fromUtf8(kConvertDoneNotice);
  } else if (notAdded.empty() && added > 0) {
    lines << QStringLiteral("成功加入声音文件！");
  }
  if (made > 0 && !chosen.empty()) lines << QString::fromStdString(chosen);
  for (const std::string& w : warnings) lines << QString::fromStdString(w);
  if (!notAdded.empty()) {
    if (end.how == ConvertSetEnd::How::Done)
      lines << (added > 0 ? QStringLiteral("已加入%1个文件，以下%2个文件没有加入：").arg(added).arg(notAdded.size())
                          : QStringLiteral("以下%1个文件没有加入：").arg(notAdded.size()));
    else
      lines << QStringLiteral("以下%1个文件没有加入：").arg(notAdded.size());
    for (const NotAdded& n : notAdded)
      lines << QString::fromStdString(n.name + "：" + n.reason + (n.cause.empty() ? "" : "（" + n.cause + "）"));
  }
  if (!lines.isEmpty()) ShowMessage(lines.join('\n'));
}
