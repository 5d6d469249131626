// test, download and upload: the window's link test, download and upload
// over the same serial seam and frames, and the download's read-back check.
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_dir.h"
#include "app/file_routines.h"
#include "app/io_buffer.h"
#include "cli/cli.h"
#include "cli/ports.h"
#include "link/dir_image.h"
#include "link/frames.h"
#include "link/sound_layout.h"
#include "link/uart.h"
#include "list/duration.h"
#include "list/list_import.h"

namespace {

// The rates of the window's baud list, in its order.
constexpr int kBauds[] = {57600, 115200, 230400, 460800};
// The items of the window's model list, in its order.
const char* const kModelNames[kModelCount] = {"ORVEL(04)-04Mb", "ORVEL(08)-08Mb", "ORVEL(16)-16Mb", "ORVEL(32)-32Mb",
                                              "ORVEL(64)-64Mb"};

const char kPortFailed[] = "串口不存在、被占用或无法使用！";
const char kTestFailed[] = "通信测试失败，请检查串口连接是否正常或模块是否下载模式？";
const char kSendFailed[] = "串口发送失败，终止下载！";
const char kDownloadDone[] = "下载结束，请观察模块指示灯以确定是否下载成功！";
const char kDownloadStopped[] = "用户强制终止，下载失败！";
const char kTooLarge[] = "超出了所选产品型号的存储容量，终止下载！";
const char kNoModel[] = "请先选择产品型号！";
const char kWrongModel[] = "所选产品型号与模块的存储容量不符，终止下载！";
const char kUploadLinkFailed[] = "串口通信失败或数据异常，终止上传！";
const char kUploadCreateFailed[] = "创建输出文件失败，终止上传！";
const char kUploadStopped[] = "用户强制终止，上传失败！";
const char kVerifyStopped[] = "用户强制终止，校验失败！";
const char kDefaultUploadName[] = "上传文件名";
constexpr int kUploadPagesPerStep = 16;  // the upload's bar counts in units of 16 pages

std::string DownloadOpenFailed(const std::string& row) { return "打开文件 " + Shown(row) + " 失败，终止下载！"; }
std::string DownloadInvalid(const std::string& row) { return Shown(row) + " 不是有效的音频文件，终止下载！"; }

std::string MbitText(int code) { return std::to_string(1 << code) + " Mbit"; }
std::string ModelText(int model) { return std::to_string(1 << (model + 2)) + " Mbit (" + kModelNames[model] + ")"; }

bool ParseBaud(const Args& args, const char* command, int& baud, int& failure) {
  const std::string text = args.Value("baud", "57600");
  for (int b : kBauds)
    if (text == std::to_string(b)) {
      baud = b;
      return true;
    }
  failure = UsageError(command, "--baud takes 57600, 115200, 230400 or 460800, not " + text);
  return false;
}

// --model as a model index, or -1 when it is not given.
bool ParseModel(const Args& args, int& model, int& failure) {
  model = -1;
  if (!args.Has("model")) return true;
  const std::string text = args.Value("model");
  for (int m = 0; m < kModelCount; ++m)
    if (text == kModelNames[m] || text == std::to_string(1 << (m + 2))) {
      model = m;
      return true;
    }
  failure = UsageError("download", "--model takes 4, 8, 16, 32 or 64 (Mbit), not " + text);
  return false;
}

bool EndsWithLst(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".lst";
}

std::string Hex(uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

// What one port came to.
struct PortOutcome {
  bool ok = false;
  int baud = 0;       // the rate the module answered at (0: none)
  int code = -1;      // its capacity code (-1: no answer)
  int model = -1;     // the model index used
  int64_t pages = 0;  // page frames sent to the module
  std::string verify = "skipped";  // "passed", "failed" or "skipped"
  std::string error, cause;
  double seconds = 0;
};

// Says a failure of a port: its notice (named when several ports run) and
// its cause, and keeps both for the table and the JSON object.
struct PortVoice {
  const PortChoice& port;
  bool named;
  PortOutcome& outcome;

  void Say(const std::string& text) const {
    if (named)
      Notice(port.given, text);
    else
      Notice(text);
  }
  bool Fail(const std::string& notice, const std::string& cause = {}) const {
    Say(notice);
    if (!cause.empty()) Say(cause);
    outcome.error = notice;
    outcome.cause = cause;
    outcome.ok = false;
    return false;
  }
};

// The link test on one port: the rates tried in order (only baud when it is
// given), the first answer wins. The port is closed again at the end.
bool LinkTest(const PortChoice& port, int baud, const PortVoice& voice) {
  std::vector<int> rates(std::begin(kBauds), std::end(kBauds));
  if (baud != 0) rates = {baud};
  if (!OpenUart(port.name, rates[0])) return voice.Fail(port.given + kPortFailed, PortCause(port));
  int code = 0;
  const int answeredAt = ProbeRates(rates.data(), static_cast<int>(rates.size()), code);
  CloseUart();
  if (answeredAt < 0) {
    std::string tried;
    for (std::size_t i = 0; i < rates.size(); ++i)
      tried += (i == 0 ? "" : i + 1 == rates.size() ? " or " : ", ") + std::to_string(rates[i]);
    const std::string device = PortDevice(port);
    return voice.Fail(kTestFailed, Shown(device) + ": no answer to the probe at " + tried + " baud");
  }
  voice.outcome.baud = rates[static_cast<std::size_t>(answeredAt)];
  voice.outcome.code = code;
  return true;
}

// The download's sending phase, after its command frame: the erase wait,
// directory pages 1..15, every row's data pages, directory page 0. A stop
// request is looked at every second of the wait and after every page.
class DownloadRun {
 public:
  DownloadRun(const std::vector<std::string>& rows, const std::vector<std::string>& files, const SoundLayout& layout,
              int model, int baud, Progress& progress, std::vector<uint8_t>& sent)
      : rows_(rows), files_(files), layout_(layout), model_(model), baud_(baud), progress_(progress), sent_(sent) {}

  // Empty when every page went; otherwise the notice it ended with.
  std::string Run() {
    if (!EraseWait()) return kDownloadStopped;
    progress_.Begin("下载进度：", static_cast<int>(layout_.totalPages), static_cast<int>(kPageFrameBytes));
    const auto sendingFrom = std::chrono::steady_clock::now();
    for (int p = 1; p < static_cast<int>(kDirPages); ++p)
      if (std::string failed = Send(static_cast<uint16_t>(p), DirImage + kPageBytes * p); !failed.empty()) return failed;
    uint16_t page = static_cast<uint16_t>(kFirstDataPage);
    for (std::size_t row = 0; row < files_.size(); ++row)
      if (std::string failed = SendRow(row, page); !failed.empty()) return failed;
    if (!SendPage(0, DirImage)) return kSendFailed;
    Keep(0, DirImage);
    ++sentPages_;
    progress_.Set(progress_.Max());
    // A port may take bytes faster than its line carries them (an adapter's
    // buffer, a pseudo-terminal): the module holds the last page no sooner
    // than the line time of every frame sent, 10 bits a byte.
    const int64_t lineBits = layout_.totalPages * static_cast<int64_t>(kPageFrameBytes) * 10;
    std::this_thread::sleep_until(sendingFrom + std::chrono::microseconds(lineBits * 1000000 / baud_));
    return {};
  }

  int64_t SentPages() const { return sentPages_; }

 private:
  // The module erases itself meanwhile; it gets the model's whole wait.
  bool EraseWait() {
    const int seconds = ModelEraseSeconds(model_);
    progress_.BeginWait("擦除进度：", seconds);
    const auto start = std::chrono::steady_clock::now();
    for (int s = 1; s <= seconds; ++s) {
      const auto due = start + std::chrono::seconds(s);
      while (std::chrono::steady_clock::now() < due) {
        if (StopRequested()) return false;
        std::this_thread::sleep_until(std::min(due, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
      }
      progress_.Set(s);
    }
    return !StopRequested();
  }

  void Keep(uint16_t page, const uint8_t* data) {
    std::copy_n(data, kPageBytes, sent_.begin() + static_cast<std::ptrdiff_t>(page) * kPageBytes);
  }

  std::string Send(uint16_t page, const uint8_t* data) {
    if (!SendPage(page, data)) return kSendFailed;
    Keep(page, data);
    ++sentPages_;
    progress_.Step();
    return StopRequested() ? kDownloadStopped : std::string();
  }

  std::string SendRow(std::size_t row, uint16_t& page) {
    SoundData sound;
    switch (OpenSoundData(files_[row], sound)) {
      case SoundCheck::OpenFailed: return DownloadOpenFailed(rows_[row]);
      case SoundCheck::Invalid: return DownloadInvalid(rows_[row]);
      case SoundCheck::Ok: break;
    }
    // The file may have been replaced since the layout: its pages must be
    // the ones the directory already sent announces.
    std::string failed;
    if (sound.pages != layout_.rowPages[row]) failed = DownloadInvalid(rows_[row]);
    for (int64_t i = 0; i < sound.pages && failed.empty(); ++i, ++page) {
      if (FileRead(sound.handle, IoBuffer, kPageBytes) != static_cast<int>(kPageBytes))
        failed = DownloadInvalid(rows_[row]);  // cut short on disk meanwhile
      else
        failed = Send(page, IoBuffer);
    }
    FileClose(sound.handle);
    return failed;
  }

  const std::vector<std::string>& rows_;
  const std::vector<std::string>& files_;
  const SoundLayout& layout_;
  const int model_;
  const int baud_;
  Progress& progress_;
  std::vector<uint8_t>& sent_;
  int64_t sentPages_ = 0;
};

// One page frame from the module, each byte fetched as the upload fetches
// it (up to ten reads of 100 ms). Returns the bytes that came, all 262 when
// the frame is whole.
std::size_t ReceiveFrame(uint8_t frame[kPageFrameBytes]) {
  for (std::size_t got = 0; got < kPageFrameBytes; ++got) {
    int tries = 0;
    while (tries < kByteFetchTries && UartRead(frame + got, 1) != 1) ++tries;
    if (tries == kByteFetchTries) return got;
  }
  return kPageFrameBytes;
}

// Drops whatever the module sends until a read of 100 ms brings nothing, as
// the opening of the port does.
void DrainPort() {
  while (UartRead(IoBuffer, static_cast<int>(kIoBufferSize)) > 0) {
  }
}

bool AllErased(const uint8_t* data) {
  return std::all_of(data, data + kPageBytes, [](uint8_t b) { return b == 0xFF; });
}

// Reads the module back with the upload's frames (command count 0, then
// page frames from 0 in order) on the port the download used, and compares
// pages 0..T-1 with what was sent. True when all agree; the notice names
// the first difference otherwise. The port stays open.
bool VerifyModule(const std::vector<uint8_t>& sent, int model, Progress& progress, const PortVoice& voice) {
  const int pages = static_cast<int>(sent.size() / kPageBytes);
  const std::string eraseWait = std::to_string(ModelEraseSeconds(model)) + " s";
  DrainPort();
  if (!SendCommand(0)) return voice.Fail("串口发送失败，终止校验！");
  progress.Begin("校验进度：", pages, static_cast<int>(kPageFrameBytes));
  bool askedAgain = false;
  uint8_t frame[kPageFrameBytes];
  for (int p = 0; p < pages; ++p) {
    if (StopRequested()) return voice.Fail(kVerifyStopped);
    const std::size_t got = ReceiveFrame(frame);
    if (got == 0 && p == 0 && !askedAgain) {
      // Nothing at all came: a module still storing the last page of the
      // download can miss the command. It is asked once more.
      askedAgain = true;
      DrainPort();
      if (!SendCommand(0)) return voice.Fail("串口发送失败，终止校验！");
      --p;
      continue;
    }
    if (got != kPageFrameBytes || CheckPageFrame(frame, kFramePageFromModule, static_cast<uint16_t>(p)) != PageFrameCheck::Ok) {
      std::string cause;
      if (p == 0 && got == 0)
        cause = "nothing came back right after the download: the module may still have been erasing (its erase "
                "longer than the model's " + eraseWait + " wait), or the line failed";
      return voice.Fail("校验第" + std::to_string(p) + "页时串口通信失败或数据异常，终止校验！", cause);
    }
    const uint8_t* data = frame + kPageFrameHeadBytes;
    const uint8_t* expected = sent.data() + static_cast<std::size_t>(p) * kPageBytes;
    const auto diff = std::mismatch(data, data + kPageBytes, expected);
    if (diff.first != data + kPageBytes) {
      std::string cause;
      if (AllErased(data))
        cause = "page " + std::to_string(p) + " reads back erased (all 0xFF): the module was still erasing when it "
                "came, its erase longer than the model's " + eraseWait + " wait";
      return voice.Fail("校验失败：第" + std::to_string(p) + "页第" + std::to_string(diff.first - data) +
                            "字节与下载的数据不同（下载" + Hex(*diff.second) + "，读回" + Hex(*diff.first) + "）！",
                        cause);
    }
    progress.Step();
  }
  voice.Say("校验成功，模块中的全部" + std::to_string(pages) + "页数据与下载的数据一致！");
  return true;
}

// The sound set of a download, checked once for every port.
struct SoundSet {
  std::vector<std::string> rows;   // as the window's list would hold them
  std::vector<std::string> files;  // their full paths
  SoundLayout layout;              // DirImage holds its directory
};

struct DownloadChoice {
  int baud = 0;    // 0: the rate the link test finds
  int model = -1;  // -1: the module's own
  bool verify = true;
};

// A checked download on one port: link test, the set measured against the
// module found, the download, the read-back.
std::mutex gPortLock;  // the process-wide serial port, one session at a time

void DownloadOn(const PortChoice& port, const SoundSet& set, const DownloadChoice& choice, Progress& progress,
                const PortVoice& voice) {
  std::lock_guard hold(gPortLock);
  PortOutcome& out = voice.outcome;
  const auto start = std::chrono::steady_clock::now();
  auto done = [&](bool ok) {
    out.ok = ok;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  progress.SetName(port.given);
  if (!LinkTest(port, choice.baud, voice)) return done(false);
  const std::string device = Shown(PortDevice(port));
  out.model = ModelOfCapacityCode(out.code);
  if (out.model < 0) {
    voice.Fail(kNoModel, device + ": the module holds " + MbitText(out.code) + ", which no model has");
    return done(false);
  }
  if (choice.model >= 0 && choice.model != out.model) {
    voice.Fail(kWrongModel, "--model " + ModelText(choice.model) + ", but the module on " + device + " holds " +
                                ModelText(out.model));
    return done(false);
  }
  if (set.layout.totalPages > ModelPages(out.model)) {
    voice.Fail(kTooLarge, "the set takes " + std::to_string(set.layout.totalPages) + " pages; the module on " + device +
                              " holds " + std::to_string(ModelPages(out.model)) + " (" + MbitText(out.code) + ")");
    return done(false);
  }
  if (!OpenUart(port.name, out.baud)) {
    voice.Fail(port.given + kPortFailed, PortCause(port));
    return done(false);
  }
  if (!SendCommand(static_cast<uint16_t>(set.layout.totalPages))) {
    CloseUart();
    voice.Fail(kSendFailed);
    return done(false);
  }
  std::vector<uint8_t> sent(static_cast<std::size_t>(set.layout.totalPages) * kPageBytes, 0);
  DownloadRun run(set.rows, set.files, set.layout, out.model, out.baud, progress, sent);
  const std::string failed = run.Run();
  out.pages = run.SentPages();
  if (!failed.empty()) {
    CloseUart();
    voice.Fail(failed);
    return done(false);
  }
  voice.Say(kDownloadDone);
  if (!choice.verify) {
    CloseUart();  // waits until every byte has left the port
    return done(true);
  }
  // The read-back goes on the same opening of the port, as an upload right
  // after the download would.
  const bool verified = VerifyModule(sent, out.model, progress, voice);
  out.verify = verified ? "passed" : "failed";
  CloseUart();
  done(verified);
}

Json OutcomeJson(const PortChoice& port, const PortOutcome& out) {
  Json object;
  object.Add("port", port.given).Add("device", PortDevice(port)).Add("result", out.ok ? "ok" : "failed");
  return object;
}

void AddError(Json& object, const PortOutcome& out) {
  if (out.error.empty())
    object.AddNull("error");
  else
    object.Add("error", out.error);
  if (out.cause.empty())
    object.AddNull("cause");
  else
    object.Add("cause", out.cause);
}

// A table on standard output (standard error with --json, whose standard
// output holds only JSON): columns padded to their widest cell.
void PrintTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  auto width = [](const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;  // characters, not bytes
    return n;
  };
  for (const auto& row : rows)
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (widths.size() <= c) widths.push_back(0);
      widths[c] = std::max(widths[c], width(row[c]));
    }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line += std::string(widths[c] - width(row[c]) + 2, ' ');
    }
    line.erase(line.find_last_not_of(' ') + 1);
    if (Output().json)
      Notice(line);
    else
      Result(line);
  }
}

}  // namespace

int RunTest(const Args& args, Progress&) {
  int failure = 0;
  std::vector<PortChoice> ports;
  if (!ParsePorts(args, "test", ports, failure)) return failure;
  if (!args.operands.empty()) return UsageError("test", "unexpected argument " + args.operands[0]);
  const bool several = ports.size() > 1;
  Tally tally("test", "port");
  std::vector<std::vector<std::string>> table = {{"port", "result", "baud", "Mbit", "model", "error"}};
  for (const PortChoice& port : ports) {
    PortOutcome out;
    const PortVoice voice{port, several, out};
    if (LinkTest(port, 0, voice)) {
      out.model = ModelOfCapacityCode(out.code);
      const std::string said = "通信测试成功，模块存储容量：" + std::to_string(1 << out.code) + "Mb，可以进行下载！";
      if (!several) Result(std::to_string(out.baud) + "\t" + std::to_string(1 << out.code));
      if (out.model < 0) {
        // The window would leave no model selected; a download could not use it.
        voice.Say(said);
        voice.Fail(kNoModel, Shown(PortDevice(port)) + ": the module holds " + MbitText(out.code) +
                                 ", which no model has: download cannot use it");
      } else {
        out.ok = true;
        voice.Say(said);
      }
    }
    tally.Count(out.ok);
    table.push_back({Shown(port.given), out.ok ? "ok" : "FAILED", out.baud ? std::to_string(out.baud) : "-",
                     out.code >= 0 ? std::to_string(1 << out.code) : "-", out.model >= 0 ? kModelNames[out.model] : "-",
                     out.error});
    if (Output().json) {
      Json object = OutcomeJson(port, out);
      if (out.baud) object.Add("baud", out.baud); else object.AddNull("baud");
      if (out.code >= 0) object.Add("mbit", 1 << out.code); else object.AddNull("mbit");
      if (out.model >= 0) object.Add("model", kModelNames[out.model]); else object.AddNull("model");
      AddError(object, out);
      object.Print();
    }
  }
  if (several) PrintTable(table);
  return tally.Finish();
}

int RunDownload(const Args& args, Progress& progress) {
  int failure = 0;
  std::vector<PortChoice> ports;
  DownloadChoice choice;
  if (!ParsePorts(args, "download", ports, failure) || !ParseModel(args, choice.model, failure)) return failure;
  if (args.Has("baud") && !ParseBaud(args, "download", choice.baud, failure)) return failure;
  if (args.Has("verify") && args.Has("no-verify")) return UsageError("download", "--verify and --no-verify together");
  choice.verify = !args.Has("no-verify");
  if (args.operands.empty()) return UsageError("download", "no list file or sound file given");
  const bool fromList = EndsWithLst(args.operands[0]);
  if (fromList && args.operands.size() > 1) return UsageError("download", "a list file goes alone");
  if (!fromList && std::any_of(args.operands.begin(), args.operands.end(), EndsWithLst))
    return UsageError("download", "a list file goes alone");
  SetAppDirFrom(args);
  Tally tally("download", "port");
  auto refuse = [&](const std::string& notice, const std::string& cause) {
    Notice(notice);
    Cause(cause);
    for (const PortChoice& port : ports) {
      tally.Count(false);
      if (!Output().json) continue;
      Json object = OutcomeJson(port, PortOutcome());
      object.AddNull("model").Add("pages", 0).Add("seconds", 0.0, 1).AddNull("verify").Add("error", notice).Add("cause", cause).Print();
    }
    return tally.Finish();
  };

  // The rows, as the window's list would hold them: a list file's lines
  // (relative to AppDir), or the sound files as given.
  SoundSet set;
  ClearFileFailure();
  if (fromList) {
    std::string failedPath;
    const ListImportEnd end = ImportListFile(
        args.operands[0], [] {}, [&](const ListImportRow& row) { set.rows.push_back(row.path); }, failedPath);
    if (end != ListImportEnd::Done) return refuse(ListImportNotice(end, failedPath), FileCause());
    for (const std::string& row : set.rows) set.files.push_back(FullPath(row));
  } else {
    // The directory has room for no more rows than the list takes.
    if (args.operands.size() > static_cast<std::size_t>(kSoundRowLimit)) return refuse("数量限制，不能继续导入文件！", {});
    set.rows = set.files = args.operands;
  }
  if (set.rows.empty()) return refuse("没有可下载文件，请先添加音频文件！", {});

  set.layout = LayoutSoundList(set.files);
  if (set.layout.status == SoundCheck::OpenFailed)
    return refuse(DownloadOpenFailed(set.rows[static_cast<std::size_t>(set.layout.failedRow)]), FileCause());
  if (set.layout.status == SoundCheck::Invalid)
    return refuse(DownloadInvalid(set.rows[static_cast<std::size_t>(set.layout.failedRow)]), {});
  if (choice.model >= 0 && set.layout.totalPages > ModelPages(choice.model))
    return refuse(kTooLarge, "the set takes " + std::to_string(set.layout.totalPages) + " pages; --model " +
                                 ModelText(choice.model) + " holds " + std::to_string(ModelPages(choice.model)));

  CatchStopSignals();
  const bool several = ports.size() > 1;
  std::vector<PortOutcome> outcomes(ports.size());
  if (!several) {
    DownloadOn(ports[0], set, choice, progress, PortVoice{ports[0], false, outcomes[0]});
  } else {
    // Every port on a thread of its own; one port's failure leaves the
    // others to go on.
    std::vector<std::unique_ptr<Progress>> lines;
    std::vector<Progress*> board;
    for (const PortChoice& port : ports) {
      lines.push_back(std::make_unique<Progress>(port.given));
      board.push_back(lines.back().get());
    }
    BeginBoard(board);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ports.size(); ++i)
      threads.emplace_back([&, i] { DownloadOn(ports[i], set, choice, *lines[i], PortVoice{ports[i], true, outcomes[i]}); });
    for (std::thread& t : threads) t.join();
    EndBoard();
  }

  std::vector<std::vector<std::string>> table = {{"port", "result", "pages", "seconds", "error"}};
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const PortOutcome& out = outcomes[i];
    tally.Count(out.ok);
    table.push_back({Shown(ports[i].given), out.ok ? "ok" : "FAILED", std::to_string(out.pages), SecondsText(out.seconds), out.error});
    if (!Output().json) continue;
    Json object = OutcomeJson(ports[i], out);
    if (out.model >= 0) object.Add("model", kModelNames[out.model]); else object.AddNull("model");
    object.Add("pages", out.pages).Add("seconds", out.seconds, 1);
    if (out.baud) object.Add("baud", out.baud); else object.AddNull("baud");
    object.Add("verify", out.verify);
    AddError(object, out);
    object.Print();
  }
  if (several) PrintTable(table);
  return tally.Finish();
}

int RunUpload(const Args& args, Progress& progress) {
  int failure = 0;
  std::vector<PortChoice> ports;
  int baud = 0;
  if (!ParsePorts(args, "upload", ports, failure) || !ParseBaud(args, "upload", baud, failure)) return failure;
  if (ports.size() != 1) return UsageError("upload", "one port at a time");
  if (!args.operands.empty()) return UsageError("upload", "unexpected argument " + args.operands[0]);
  const PortChoice& port = ports[0];
  progress.SetName(port.given);
  SetAppDirFrom(args);
  EnsureWorkDir("upload");
  const std::string base = args.Value("name", kDefaultUploadName);
  Tally tally("upload", "port");
  std::string files = "[";
  auto end = [&](const std::string& error, const std::string& cause) {
    if (!error.empty()) {
      Notice(error);
      Cause(cause);
    }
    tally.Count(error.empty());
    if (Output().json) {
      Json object;
      object.Add("port", port.given).Add("device", PortDevice(port)).Add("result", error.empty() ? "ok" : "failed");
      object.AddRaw("files", files + "]");
      if (error.empty())
        object.AddNull("error").AddNull("cause");
      else
        object.Add("error", error).Add("cause", cause);
      object.Print();
    }
    return tally.Finish();
  };

  // "upload\" + base name + n in at least three digits + ".bin".
  auto rowPath = [&base](int n) {
    char number[16];
    std::snprintf(number, sizeof number, "%03d", n);
    return "upload\\" + base + number + ".bin";
  };
  // A base name that would put a file outside upload/ is refused like one
  // the file system does not take.
  ClearFileFailure();
  const bool leaves = base.find_first_of("/\\") != std::string::npos || base == "..";
  int handle = leaves ? -1 : FileCreate(FullPath(rowPath(1)));
  if (handle == -1) return end("请检查upload目录是否存在或上传文件名是否合法！", leaves ? "" : FileCause());
  FileClose(handle);

  CatchStopSignals();
  if (!OpenUart(port.name, baud)) return end(port.given + kPortFailed, PortCause(port));
  auto fail = [&](const char* notice, const std::string& cause = {}) {
    CloseUart();
    return end(notice, cause);
  };
  if (!SendCommand(0)) return fail(kUploadLinkFailed);
  for (int p = 0; p < static_cast<int>(kDirPages); ++p)
    if (!ReceivePage(static_cast<uint16_t>(p), DirImage + kPageBytes * p))
      return fail(kUploadLinkFailed, "directory page " + std::to_string(p) + " did not arrive whole");
  const int last = FindLastDirEntry();
  if (last == -1) return fail("没有发现音频数据，终止上传！");

  const DirEntry lastEntry = GetDirEntry(last);
  const int endPage = lastEntry.startPage + lastEntry.pageCount;
  int page = static_cast<int>(kDirPages);  // the next page the module streams
  progress.Begin("上传进度：", (endPage + kUploadPagesPerStep - 1) / kUploadPagesPerStep);
  progress.Set(page / kUploadPagesPerStep);
  for (int k = 0; k <= last; ++k) {
    const DirEntry entry = GetDirEntry(k);
    // An unused entry below the last one holds no sound and takes no pages.
    const int pages = entry.Used() ? entry.pageCount : 0;
    const std::string row = rowPath(k + 1);
    handle = FileCreate(FullPath(row));
    if (handle == -1) return fail(kUploadCreateFailed, FileCause());
    const uint8_t header[kSoundHeaderBytes] = {'B', 'I', 'N', ' ', entry.rateCode};
    FileWrite(handle, header, kSoundHeaderBytes);
    // The module streams every page in order: pages in a gap before the
    // entry's start belong to no sound and are received and dropped.
    const int stop = pages > 0 ? entry.startPage + pages : page;
    for (; page < stop; ++page) {
      if (page % kUploadPagesPerStep == 0) progress.Set(page / kUploadPagesPerStep);
      if (StopRequested() || !ReceivePage(static_cast<uint16_t>(page), IoBuffer)) {
        FileClose(handle);
        if (StopRequested()) return fail(kUploadStopped);
        return fail(kUploadLinkFailed, "page " + std::to_string(page) + " did not arrive whole");
      }
      if (page >= entry.startPage) FileWrite(handle, IoBuffer, kPageBytes);
    }
    // A file whose pages the disk did not take is not a whole sound, and is
    // not left to pass for one.
    if (!FileClose(handle)) {
      const std::string cause = FileCause();
      FileDelete(FullPath(row));
      return fail(kUploadCreateFailed, cause);
    }
    const int64_t dataBytes = static_cast<int64_t>(pages) * static_cast<int64_t>(kPageBytes);
    const int rate = RowRateOfCode(entry.rateCode);
    const std::string duration = DurationText(static_cast<int32_t>(dataBytes), rate);
    Result(std::to_string(k + 1) + "\t" + Shown(row) + "\t" + std::to_string(dataBytes) + "\t" + std::to_string(rate) +
           "\t" + duration);
    Json file;
    file.Add("number", k + 1).Add("path", row).Add("bytes", dataBytes).Add("rate", rate).Add("duration", duration);
    files += (files.size() > 1 ? "," : "") + file.Text();
  }
  progress.Set(progress.Max());
  CloseUart();
  Notice("上传成功，总共生成" + std::to_string(last + 1) + "个音频文件！");
  return end({}, {});
}
