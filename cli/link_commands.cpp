// test, download and upload: the window's link test, download and upload
// over the same serial seam and frames, and the download's read-back check.
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/app_dir.h"
#include "app/file_routines.h"
#include "app/io_buffer.h"
#include "cli/cli.h"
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
const char kSendFailed[] = "串口发送失败，终止下载！";
const char kDownloadDone[] = "下载结束，请观察模块指示灯以确定是否下载成功！";
const char kDownloadStopped[] = "用户强制终止，下载失败！";
const char kUploadLinkFailed[] = "串口通信失败或数据异常，终止上传！";
const char kUploadCreateFailed[] = "创建输出文件失败，终止上传！";
const char kUploadStopped[] = "用户强制终止，上传失败！";
const char kVerifyStopped[] = "用户强制终止，校验失败！";
const char kDefaultUploadName[] = "上传文件名";
constexpr int kUploadPagesPerStep = 16;  // the upload's bar counts in units of 16 pages

std::string DownloadOpenFailed(const std::string& row) { return "打开文件 " + row + " 失败，终止下载！"; }
std::string DownloadInvalid(const std::string& row) { return row + " 不是有效的音频文件，终止下载！"; }

bool OpenPort(const std::string& port, int baud) {
  if (OpenUart(port, baud)) return true;  // "COMn" or a device path
  Notice(port + kPortFailed);
  return false;
}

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

bool ParsePort(const Args& args, const char* command, std::string& port, int& failure) {
  port = args.Value("port");
  if (!port.empty()) return true;
  failure = UsageError(command, "--port is needed");
  return false;
}

bool ParseModel(const Args& args, int& model, int& failure) {
  const std::string text = args.Value("model", "4");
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

// The download's sending phase, after its command frame: the erase wait,
// directory pages 1..15, every row's data pages, directory page 0. A stop
// request is looked at every second of the wait and after every page.
class DownloadRun {
 public:
  DownloadRun(const std::vector<std::string>& rows, const std::vector<std::string>& files, const SoundLayout& layout,
              int model, int baud, Progress& progress, std::vector<uint8_t>* sent)
      : rows_(rows), files_(files), layout_(layout), model_(model), baud_(baud), progress_(progress), sent_(sent) {}

  // Empty when every page went; otherwise the notice it ended with.
  std::string Run() {
    if (!EraseWait()) return kDownloadStopped;
    progress_.Begin("下载进度：", static_cast<int>(layout_.totalPages));
    const auto sendingFrom = std::chrono::steady_clock::now();
    for (int p = 1; p < static_cast<int>(kDirPages); ++p)
      if (std::string failed = Send(static_cast<uint16_t>(p), DirImage + kPageBytes * p); !failed.empty()) return failed;
    uint16_t page = static_cast<uint16_t>(kFirstDataPage);
    for (std::size_t row = 0; row < files_.size(); ++row)
      if (std::string failed = SendRow(row, page); !failed.empty()) return failed;
    if (!SendPage(0, DirImage)) return kSendFailed;
    Keep(0, DirImage);
    progress_.Set(progress_.Max());
    // A port may take bytes faster than its line carries them (an adapter's
    // buffer, a pseudo-terminal): the module holds the last page no sooner
    // than the line time of every frame sent, 10 bits a byte.
    const int64_t lineBits = layout_.totalPages * static_cast<int64_t>(kPageFrameBytes) * 10;
    std::this_thread::sleep_until(sendingFrom + std::chrono::microseconds(lineBits * 1000000 / baud_));
    return {};
  }

 private:
  // The module erases itself meanwhile; it gets the model's whole wait.
  bool EraseWait() {
    const int seconds = ModelEraseSeconds(model_);
    progress_.Begin("擦除进度：", seconds);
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
    if (sent_) std::copy_n(data, kPageBytes, sent_->begin() + static_cast<std::ptrdiff_t>(page) * kPageBytes);
  }

  std::string Send(uint16_t page, const uint8_t* data) {
    if (!SendPage(page, data)) return kSendFailed;
    Keep(page, data);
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
  std::vector<uint8_t>* sent_;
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

// Reads the module back with the upload's frames (command count 0, then
// page frames from 0 in order) on the port the download used, and compares
// pages 0..T-1 with what was sent. True when all agree; the notice names
// the first difference otherwise. The port stays open.
bool VerifyModule(const std::vector<uint8_t>& sent, Progress& progress) {
  const int pages = static_cast<int>(sent.size() / kPageBytes);
  DrainPort();
  std::string failed;
  if (!SendCommand(0)) failed = "串口发送失败，终止校验！";
  progress.Begin("校验进度：", pages);
  bool askedAgain = false;
  uint8_t frame[kPageFrameBytes];
  for (int p = 0; p < pages && failed.empty(); ++p) {
    if (StopRequested()) {
      failed = kVerifyStopped;
      break;
    }
    const std::size_t got = ReceiveFrame(frame);
    if (got == 0 && p == 0 && !askedAgain) {
      // Nothing at all came: a module still storing the last page of the
      // download can miss the command. It is asked once more.
      askedAgain = true;
      DrainPort();
      if (!SendCommand(0)) failed = "串口发送失败，终止校验！";
      --p;
      continue;
    }
    if (got != kPageFrameBytes || CheckPageFrame(frame, kFramePageFromModule, static_cast<uint16_t>(p)) != PageFrameCheck::Ok) {
      failed = "校验第" + std::to_string(p) + "页时串口通信失败或数据异常，终止校验！";
      break;
    }
    const uint8_t* data = frame + kPageFrameHeadBytes;
    const uint8_t* expected = sent.data() + static_cast<std::size_t>(p) * kPageBytes;
    const auto diff = std::mismatch(data, data + kPageBytes, expected);
    if (diff.first != data + kPageBytes)
      failed = "校验失败：第" + std::to_string(p) + "页第" + std::to_string(diff.first - data) +
               "字节与下载的数据不同（下载" + Hex(*diff.second) + "，读回" + Hex(*diff.first) + "）！";
    progress.Step();
  }
  Notice(failed.empty() ? "校验成功，模块中的全部" + std::to_string(pages) + "页数据与下载的数据一致！" : failed);
  return failed.empty();
}

}  // namespace

int RunTest(const Args& args, Progress&) {
  int failure = 0;
  std::string port;
  if (!ParsePort(args, "test", port, failure)) return failure;
  if (!args.operands.empty()) return UsageError("test", "unexpected argument " + args.operands[0]);
  if (!OpenPort(port, kBauds[0])) return kExitFailed;
  int code = 0;
  const int answeredAt = ProbeRates(kBauds, static_cast<int>(std::size(kBauds)), code);
  CloseUart();
  if (answeredAt < 0) {
    Notice("通信测试失败，请检查串口连接是否正常或模块是否下载模式？");
    return kExitFailed;
  }
  Result(std::to_string(kBauds[answeredAt]) + "\t" + std::to_string(1 << code));
  Notice("通信测试成功，模块存储容量：" + std::to_string(1 << code) + "Mb，可以进行下载！");
  return kExitOk;
}

int RunDownload(const Args& args, Progress& progress) {
  int failure = 0;
  std::string port;
  int baud = 0;
  int model = 0;
  if (!ParsePort(args, "download", port, failure) || !ParseBaud(args, "download", baud, failure) ||
      !ParseModel(args, model, failure))
    return failure;
  if (args.operands.empty()) return UsageError("download", "no list file or sound file given");
  const bool fromList = EndsWithLst(args.operands[0]);
  if (fromList && args.operands.size() > 1) return UsageError("download", "a list file goes alone");
  if (!fromList && std::any_of(args.operands.begin(), args.operands.end(), EndsWithLst))
    return UsageError("download", "a list file goes alone");
  SetAppDirFrom(args);

  // The rows, as the window's list would hold them: a list file's lines
  // (relative to AppDir), or the sound files as given.
  std::vector<std::string> rows;
  std::vector<std::string> files;
  if (fromList) {
    std::string failedPath;
    const ListImportEnd end = ImportListFile(
        args.operands[0], [] {}, [&](const ListImportRow& row) { rows.push_back(row.path); }, failedPath);
    if (end != ListImportEnd::Done) {
      Notice(ListImportNotice(end, failedPath));
      return kExitFailed;
    }
    for (const std::string& row : rows) files.push_back(FullPath(row));
  } else {
    // The directory has room for no more rows than the list takes.
    if (args.operands.size() > static_cast<std::size_t>(kSoundRowLimit)) {
      Notice("数量限制，不能继续导入文件！");
      return kExitFailed;
    }
    rows = files = args.operands;
  }
  if (rows.empty()) {
    Notice("没有可下载文件，请先添加音频文件！");
    return kExitFailed;
  }

  const SoundLayout layout = LayoutSoundList(files);
  if (layout.status == SoundCheck::OpenFailed) {
    Notice(DownloadOpenFailed(rows[static_cast<std::size_t>(layout.failedRow)]));
    return kExitFailed;
  }
  if (layout.status == SoundCheck::Invalid) {
    Notice(DownloadInvalid(rows[static_cast<std::size_t>(layout.failedRow)]));
    return kExitFailed;
  }
  if (layout.totalPages > ModelPages(model)) {
    Notice("超出了所选产品型号的存储容量，终止下载！");
    return kExitFailed;
  }

  CatchStopSignals();
  if (!OpenPort(port, baud)) return kExitFailed;
  if (!SendCommand(static_cast<uint16_t>(layout.totalPages))) {
    CloseUart();
    Notice(kSendFailed);
    return kExitFailed;
  }
  std::vector<uint8_t> sent;
  if (args.Has("verify")) sent.assign(static_cast<std::size_t>(layout.totalPages) * kPageBytes, 0);
  const std::string failed = DownloadRun(rows, files, layout, model, baud, progress, args.Has("verify") ? &sent : nullptr).Run();
  if (!failed.empty()) {
    CloseUart();
    Notice(failed);
    return kExitFailed;
  }
  if (!args.Has("verify")) {
    CloseUart();  // waits until every byte has left the port
    Notice(kDownloadDone);
    return kExitOk;
  }
  // The read-back goes on the same opening of the port, as an upload right
  // after the download would.
  Notice(kDownloadDone);
  const bool verified = VerifyModule(sent, progress);
  CloseUart();
  return verified ? kExitOk : kExitFailed;
}

int RunUpload(const Args& args, Progress& progress) {
  int failure = 0;
  std::string port;
  int baud = 0;
  if (!ParsePort(args, "upload", port, failure) || !ParseBaud(args, "upload", baud, failure)) return failure;
  if (!args.operands.empty()) return UsageError("upload", "unexpected argument " + args.operands[0]);
  SetAppDirFrom(args);
  EnsureWorkDir("upload");
  const std::string base = args.Value("name", kDefaultUploadName);

  // "upload\" + base name + n in at least three digits + ".bin".
  auto rowPath = [&base](int n) {
    char number[16];
    std::snprintf(number, sizeof number, "%03d", n);
    return "upload\\" + base + number + ".bin";
  };
  // A base name that would put a file outside upload/ is refused like one
  // the file system does not take.
  const bool leaves = base.find_first_of("/\\") != std::string::npos || base == "..";
  int handle = leaves ? -1 : FileCreate(FullPath(rowPath(1)));
  if (handle == -1) {
    Notice("请检查upload目录是否存在或上传文件名是否合法！");
    return kExitFailed;
  }
  FileClose(handle);

  CatchStopSignals();
  if (!OpenPort(port, baud)) return kExitFailed;
  auto fail = [&](const char* notice) {
    CloseUart();
    Notice(notice);
    return kExitFailed;
  };
  if (!SendCommand(0)) return fail(kUploadLinkFailed);
  for (int p = 0; p < static_cast<int>(kDirPages); ++p)
    if (!ReceivePage(static_cast<uint16_t>(p), DirImage + kPageBytes * p)) return fail(kUploadLinkFailed);
  const int last = FindLastDirEntry();
  if (last == -1) return fail("没有发现音频数据，终止上传！");

  const DirEntry lastEntry = GetDirEntry(last);
  const int end = lastEntry.startPage + lastEntry.pageCount;
  int page = static_cast<int>(kDirPages);  // the next page the module streams
  progress.Begin("上传进度：", (end + kUploadPagesPerStep - 1) / kUploadPagesPerStep);
  progress.Set(page / kUploadPagesPerStep);
  for (int k = 0; k <= last; ++k) {
    const DirEntry entry = GetDirEntry(k);
    // An unused entry below the last one holds no sound and takes no pages.
    const int pages = entry.Used() ? entry.pageCount : 0;
    const std::string row = rowPath(k + 1);
    handle = FileCreate(FullPath(row));
    if (handle == -1) return fail(kUploadCreateFailed);
    const uint8_t header[kSoundHeaderBytes] = {'B', 'I', 'N', ' ', entry.rateCode};
    FileWrite(handle, header, kSoundHeaderBytes);
    // The module streams every page in order: pages in a gap before the
    // entry's start belong to no sound and are received and dropped.
    const int stop = pages > 0 ? entry.startPage + pages : page;
    for (; page < stop; ++page) {
      if (page % kUploadPagesPerStep == 0) progress.Set(page / kUploadPagesPerStep);
      if (StopRequested() || !ReceivePage(static_cast<uint16_t>(page), IoBuffer)) {
        FileClose(handle);
        return fail(StopRequested() ? kUploadStopped : kUploadLinkFailed);
      }
      if (page >= entry.startPage) FileWrite(handle, IoBuffer, kPageBytes);
    }
    // A file whose pages the disk did not take is not a whole sound, and is
    // not left to pass for one.
    if (!FileClose(handle)) {
      FileDelete(FullPath(row));
      return fail(kUploadCreateFailed);
    }
    const int64_t dataBytes = static_cast<int64_t>(pages) * static_cast<int64_t>(kPageBytes);
    const int rate = RowRateOfCode(entry.rateCode);
    Result(std::to_string(k + 1) + "\t" + row + "\t" + std::to_string(dataBytes) + "\t" + std::to_string(rate) + "\t" +
           DurationText(static_cast<int32_t>(dataBytes), rate));
  }
  progress.Set(progress.Max());
  CloseUart();
  Notice("上传成功，总共生成" + std::to_string(last + 1) + "个音频文件！");
  return kExitOk;
}
