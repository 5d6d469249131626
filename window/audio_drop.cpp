// Files dropped onto the window, or chosen with the list's 加入音频文件…:
// any audio is converted into a sound file under download with the menu's
// settings, by the set conversion orvel-cli's convert runs, and listed; a
// list file loads as 导入列表 loads one; a sound file is checked as a list
// import checks its rows and listed. One notice at the end names every file
// that was not added, with its reason.
#include <QActionGroup>
#include <QApplication>
#include <QCollator>
#include <QDir>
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
#include <set>

#include "convert/audio_source.h"
#include "convert/convert.h"
#include "convert/convert_set.h"
#include "files/app_dir.h"
#include "files/file_cause.h"
#include "files/file_routines.h"
#include "files/safe_write.h"
#include "list/duration.h"
#include "link/dir_image.h"
#include "list/list_import.h"
#include "sound/adpcm_search.h"
#include "sound/convert_notices.h"
#include "sound/sound_file.h"
#include "sound/wav_file.h"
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

const char kRowLimit[] = "数量限制，不能继续导入文件！";
const char kListedAlready[] = "列表中已有同名的声音，转换会覆盖它的声音文件，没有加入！";
const char kOneListFile[] = "一次只能导入一个列表文件，没有导入！";
const char kNotASound[] = "不是有效的声音文件！";
const char kOtherSoundThere[] = "download目录中已有同名的另一个声音文件，没有覆盖它，也没有加入！";
const char kUnlistableName[] = "文件名含有“\\”或控制字符，列表文件无法记录，没有加入！";

// The converter linked into the window: the window removes the safe-write
// temporaries on a fatal signal, and the conversion's are among them.
class LinkedConverter : public ConverterCalls {
 public:
  AudioScan ScanAudio(const std::string& path, const ConvertOptions& options) const override {
    return ::ScanAudio(path, options);
  }
  int64_t ConvertedDataBytes(const AudioScan& scan, int rate) const override {
    return ::ConvertedDataBytes(scan, rate);
  }
  ConvertReport ConvertAudio(const std::string& path, const ConvertOptions& options, const AudioScan* scan,
                             const std::string& soundPath, const std::function<bool()>& stop) const override {
    return ::ConvertAudio(path, options, scan, soundPath, stop);
  }
  std::string SourceFaultText(SourceFault fault, double seconds) const override {
    return ::SourceFaultText(fault, seconds);
  }
};

// Esc while the window is locked for a conversion: no control has the
// keyboard then, so the key is caught on its way to any of them.
class EscStop : public QObject {
 public:
  explicit EscStop(TForm1& form) : form_(form) { qApp->installEventFilter(this); }
  ~EscStop() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(e)->key() != Qt::Key_Escape) return false;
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

// A row is a list-file line with "\" between its parts.
bool ListableRow(const std::string& row) {
  return std::none_of(row.begin(), row.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

bool SameBytes(const std::string& a, const std::string& b) {
  const int fa = FileOpen(a, 0);
  const int fb = FileOpen(b, 0);
  bool same = fa != -1 && fb != -1 && FileSeek(fa, 0, 2) == FileSeek(fb, 0, 2);
  if (same) {
    FileSeek(fa, 0, 0);
    FileSeek(fb, 0, 0);
    char ba[65536], bb[65536];
    for (;;) {
      const int na = FileRead(fa, ba, sizeof ba);
      const int nb = FileRead(fb, bb, sizeof bb);
      if (na != nb || na < 0 || !std::equal(ba, ba + std::max(na, 0), bb)) {
        same = false;
        break;
      }
      if (na == 0) break;
    }
  }
  if (fa != -1) FileClose(fa);
  if (fb != -1) FileClose(fb);
  return same;
}

// Copies from into to through a safe write: to is replaced only whole.
bool CopyWhole(const std::string& from, const std::string& to) {
  const int in = FileOpen(from, 0);
  if (in == -1) return false;
  const int out = SafeCreate(to);
  if (out == -1) {
    FileClose(in);
    return false;
  }
  char block[65536];
  bool ok = true;
  for (int got; ok && (got = FileRead(in, block, sizeof block)) != 0;)
    ok = got > 0 && FileWriteAll(out, block, static_cast<std::size_t>(got));
  FileClose(in);
  if (!ok) {
    SafeDiscard(out);
    return false;
  }
  return SafeCommit(out);
}

}  // namespace

void TForm1::SetUpAudioDrop() {
  setAcceptDrops(true);

  ListMenu = new QMenu(this);
  ActionAddAudio = ListMenu->addAction(QStringLiteral("加入音频文件…"));
  ListMenu->addSeparator();
  QMenu* rates = ListMenu->addMenu(QStringLiteral("采样频率"));
  auto* rateGroup = new QActionGroup(this);
  for (int i = 0; i < 4; ++i) {
    ActionRate[i] = rates->addAction(QStringLiteral("%1 Hz").arg(kMenuRates[i]));
    ActionRate[i]->setCheckable(true);
    rateGroup->addAction(ActionRate[i]);
  }
  ActionRateFit = rates->addAction(QStringLiteral("按所选产品型号：全部声音装得下的最高频率"));
  ActionRateFit->setCheckable(true);
  rateGroup->addAction(ActionRateFit);
  ActionRate[0]->setChecked(true);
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

  LabelDropHint = new QLabel(QStringLiteral("可以把音频文件（MP3、M4A、WAV等）拖到这里加入列表\n右键单击列表可设置转换方式"),
                             FileList->viewport());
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
  QTimer::singleShot(0, this, [this, paths] {
    if (UartHandle == -1 && !converting_ && isEnabled()) AddDroppedFiles(paths);
  });
}

void TForm1::AddDroppedFiles(const QStringList& dropped) {
  // Rows follow the names as a person reads them: 2 before 10.
  QCollator collator;
  collator.setNumericMode(true);
  QStringList paths = dropped;
  std::stable_sort(paths.begin(), paths.end(), [&](const QString& a, const QString& b) {
    return collator.compare(QFileInfo(a).fileName(), QFileInfo(b).fileName()) < 0;
  });

  std::vector<NotAdded> notAdded;
  const auto refuse = [&](int order, const QString& path, const std::string& reason, const std::string& cause = {}) {
    notAdded.push_back({order, std::string(PathLastPart(path.toStdString())), reason, cause});
  };
  std::vector<int> audioOrder;
  std::vector<std::string> audioPaths;
  std::vector<std::pair<int, QString>> sounds;
  int listOrder = -1;
  for (int i = 0; i < paths.size(); ++i) {
    if (HasSuffix(paths[i], "lst")) {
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

  // A list file first, as 导入列表 takes it: it replaces the list.
  if (listOrder != -1) {
    ListLineFailure failedLine;
    const ListImportEnd end = ImportListFile(
        paths[listOrder].toStdString(), [&] { ClearSoundRows(); },
        [&](const ListImportRow& row) { AddSoundRow(QString::fromStdString(row.path), row.dataBytes, row.rate); },
        failedLine);
    ShowMessage(QString::fromStdString(ListImportNotice(end, failedLine.path)));
  }

  std::set<std::string> listed;
  for (int i = 0; i < SoundRowCount(); ++i) listed.insert(SoundRowPath(i).toStdString());
  int added = 0;

  // Sound files: listed where they are when they lie under AppDir, else
  // copied into download under their own name.
  for (const auto& [order, path] : sounds) {
    if (SoundRowCount() >= kSoundRowLimit) {
      refuse(order, path, kRowLimit);
      continue;
    }
    const std::string file = path.toStdString();
    ClearFileFailure();
    SoundFileInfo info;
    const int handle = FileOpen(file, 0);
    const bool sound = handle != -1 && CheckSoundFile(handle, SoundReader::ListImport, info);
    if (handle != -1) FileClose(handle);
    if (!sound) {
      refuse(order, path, kNotASound, handle == -1 ? FileCause() : std::string());
      continue;
    }
    // The part of the row the file system names must not hold a "\",
    // which every reader of rows takes for a separator.
    const QString relative = QDir(QString::fromStdString(AppDir)).relativeFilePath(path);
    const bool inAppDir = !relative.startsWith(QStringLiteral("../")) && !QDir::isAbsolutePath(relative);
    const std::string named = inAppDir ? relative.toStdString() : WavBaseName(file);
    const std::string row = inAppDir ? QString(relative).replace('/', '\\').toStdString() : ImportedRowPath(named);
    if (!ListableRow(row) || (!BackslashSeparates() && named.find('\\') != std::string::npos)) {
      refuse(order, path, kUnlistableName);
      continue;
    }
    if (!inAppDir) {
      const std::string target = FullPath(row);
      if (FileExists(target) && !SameBytes(file, target)) {
        refuse(order, path, kOtherSoundThere);
        continue;
      }
      ClearFileFailure();
      if (!FileExists(target) && !CopyWhole(file, target)) {
        refuse(order, path, kImportCreateFailedNotice, FileCause());
        continue;
      }
    }
    AddSoundRow(QString::fromStdString(row), info.dataBytes, RowRateOfCode(info.rateCode));
    listed.insert(row);
    ++added;
  }

  // Audio: converted as a set, each file listed once it is made.
  std::vector<SetFile> files = SetFilesOf(audioPaths);
  int rowsLeft = kSoundRowLimit - SoundRowCount();
  for (SetFile& f : files) {
    if (!f.refusal.empty()) continue;
    if (listed.count(f.row))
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
  if (!files.empty()) {
    converting_ = true;
    convertStop_ = false;
    bool locked = false;
    QElapsedTimer clock;
    clock.start();
    qint64 pumpedAt = 0, askedAt = 0;
    const auto pump = [&] {
      Tk().ProcessMessages();
      pumpedAt = clock.elapsed();
    };
    ConvertSetHooks hooks;
    hooks.begin = [&](const char* caption, int steps) {
      if (!locked) {
        locked = true;
        setEnabled(false);
      }
      ProgressBar->SetMax(steps);
      ProgressBar->SetPosition(0);
      LabelProgress->setText(QString::fromUtf8(caption));
      pump();
    };
    hooks.step = [&] {
      ProgressBar->SetPosition(ProgressBar->Position() + 1);
      pump();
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
      end = ConvertSet(LinkedConverter(), files, plan, hooks);
    }
    if (locked) setEnabled(true);
    converting_ = false;
    added += made;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const SetFile& f = files[i];
    // The whole set's refusal is told once, at the head of the notice.
    if (f.made || f.refusal.empty() || (end.how == ConvertSetEnd::How::Refused && f.refusal == end.refusal)) continue;
    // The file a stop cut short is told by the stop's own line.
    if (f.refusal == kConvertStoppedNotice) continue;
    refuse(audioOrder[i], paths[audioOrder[i]], f.refusal, f.cause);
  }
  std::sort(notAdded.begin(), notAdded.end(), [](const NotAdded& a, const NotAdded& b) { return a.order < b.order; });

  QStringList lines;
  if (end.how == ConvertSetEnd::How::Stopped) {
    lines << QString::fromUtf8(kConvertStoppedNotice) << QStringLiteral("已加入%1个文件。").arg(added);
  } else if (end.how == ConvertSetEnd::How::Refused) {
    lines << QString::fromStdString(end.refusal);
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
