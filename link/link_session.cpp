#include "link/link_session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "files/file_cause.h"
#include "files/file_routines.h"
#include "files/safe_write.h"
#include "link/frames.h"
#include "link/upload_pages.h"
#include "list/duration.h"
#include "sound/sound_file.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kUploadPagesPerStep = 16;  // the upload's bar counts in units of 16 pages

std::string PortFailedText(const std::string& portName, const std::string& portText) {
  return (portText.empty() ? portName : portText) + kPortFailedNotice;
}

std::string Hex(uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// For as long as a session runs, a write or drain waiting on its port looks
// at the caller's stop request, so that a port that takes no bytes keeps no
// one waiting once a stop is asked for.
class WatchedPort {
 public:
  WatchedPort(UartPort& port, LinkHooks& hooks) : port_(port) {
    port.SetStopCheck([&hooks] { return hooks.StopPending(); });
  }
  ~WatchedPort() { port_.SetStopCheck({}); }
  WatchedPort(const WatchedPort&) = delete;
  WatchedPort& operator=(const WatchedPort&) = delete;

 private:
  UartPort& port_;
};

// The download from its command frame on. Each step returns how the
// download ended, or nothing while it goes on.
class Download {
 public:
  Download(LinkState state, LinkHooks& hooks, const DownloadPlan& plan)
      : s_(state), port_(*state.port), hooks_(hooks), plan_(plan) {
    if (plan.verify) sent_.assign(static_cast<std::size_t>(plan.layout.totalPages) * kPageBytes, 0);
  }

  LinkOutcome Run() {
    const WatchedPort watched(port_, hooks_);
    if (const UartOpenResult opened = port_.Open(plan_.portName, plan_.baud); !opened) {
      hooks_.Failed({LinkFailure::Kind::Port, PortFailedText(plan_.portName, plan_.portText), opened.cause});
      return out_;
    }
    if (!SendCommand(port_, static_cast<uint16_t>(plan_.layout.totalPages))) {
      const std::string fault = port_.WriteFault();
      port_.Close();
      if (hooks_.StopPending())
        Stop(kDownloadStoppedNotice);
      else
        Fail(kSendFailedNotice, fault);
      return out_;
    }
    hooks_.Started();
    out_.end = Send();
    // The module erased itself at the command frame.
    out_.emptied = out_.end != LinkEnd::Done;
    // The read-back goes on the same opening of the port, as an upload
    // right after the download would; the module is the session's until it
    // ends.
    if (out_.end == LinkEnd::Done && plan_.verify) {
      out_.end = Verify();
      out_.readBack = out_.end == LinkEnd::Done ? ReadBack::Passed : ReadBack::Failed;
    }
    hooks_.Released();
    port_.Close();
    return out_;
  }

 private:
  LinkEnd Send() {
    if (!EraseWait()) return Stop(kDownloadStoppedNotice);
    const int64_t total = plan_.layout.totalPages;
    hooks_.Progress("下载进度：", static_cast<int>(total), static_cast<int>(kPageFrameBytes));
    const Clock::time_point sendingFrom = Clock::now();
    for (int p = 1; p < static_cast<int>(kDirPages); ++p)
      if (const LinkEnd end = SendOne(static_cast<uint16_t>(p), s_.dirImage + kPageBytes * p); end != LinkEnd::Done)
        return end;
    uint16_t page = static_cast<uint16_t>(kFirstDataPage);
    for (std::size_t row = 0; row < plan_.files.size(); ++row)
      if (const LinkEnd end = SendRow(row, page); end != LinkEnd::Done) return end;
    if (!SendPage(port_, 0, s_.dirImage)) return SendFailed();
    Keep(0, s_.dirImage);
    ++out_.pages;
    hooks_.Position(static_cast<int>(total));
    if (plan_.waitLineTime) {
      // The module holds the last page no sooner than the line time of
      // every frame sent, 10 bits a byte; the wait, in steps of at most a
      // second, ends at a stop request.
      const int64_t lineBits = total * static_cast<int64_t>(kPageFrameBytes) * 10;
      const Clock::time_point due = sendingFrom + std::chrono::microseconds(lineBits * 1000000 / plan_.baud);
      for (Clock::time_point now = Clock::now(); now < due; now = Clock::now()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
        hooks_.Sleep(static_cast<int>(std::min<int64_t>(left, 1000)));
        if (hooks_.StopRequested()) return Stop(kDownloadStoppedNotice);
      }
      if (!port_.Drain()) return SendFailed();
    }
    hooks_.Sent();
    return LinkEnd::Done;
  }

  // The module erases itself meanwhile; it gets the model's whole wait, in
  // one-second steps so that a stop request is seen within about a second.
  bool EraseWait() {
    const int seconds = ModelEraseSeconds(plan_.model);
    hooks_.WaitBegins("擦除进度：", seconds);
    for (int s = 1; s <= seconds; ++s) {
      hooks_.Sleep(1000);
      if (hooks_.StopRequested()) return false;
      hooks_.Position(s);
    }
    return true;
  }

  LinkEnd Fail(const std::string& notice, const std::string& cause = {}) {
    hooks_.Failed({LinkFailure::Kind::Link, notice, cause});
    return LinkEnd::Failed;
  }
  LinkEnd Stop(const std::string& notice) {
    hooks_.Stopped(notice);
    return LinkEnd::Stopped;
  }
  // A write that fell short: cut short by a stop request, or failed with
  // the port's fault as its cause.
  LinkEnd SendFailed(const char* failed = kSendFailedNotice, const char* stopped = kDownloadStoppedNotice) {
    if (hooks_.StopPending()) return Stop(stopped);
    return Fail(failed, port_.WriteFault());
  }

  void Keep(uint16_t page, const uint8_t* data) {
    hooks_.PageSent(page, data);
    if (plan_.verify) std::copy_n(data, kPageBytes, sent_.begin() + static_cast<std::ptrdiff_t>(page) * kPageBytes);
  }

  // One page frame, one step more, and the stop check at its interval.
  LinkEnd SendOne(uint16_t page, const uint8_t* data) {
    if (!SendPage(port_, page, data)) return SendFailed();
    Keep(page, data);
    ++out_.pages;
    hooks_.Position(++position_);
    if (position_ % plan_.pollPages == 0 && hooks_.StopRequested()) return Stop(kDownloadStoppedNotice);
    return LinkEnd::Done;
  }

  LinkEnd SendRow(std::size_t row, uint16_t& page) {
    const std::string& name = plan_.rows[row];
    SoundData sound;
    switch (OpenSoundData(plan_.files[row], sound)) {
      case SoundCheck::OpenFailed: return Fail(DownloadOpenFailedNotice(name));
      case SoundCheck::Invalid: return Fail(DownloadInvalidNotice(name));
      case SoundCheck::Ok: break;
    }
    // The file may have been replaced since the layout: its pages must be
    // the ones the directory already sent announces.
    LinkEnd end = LinkEnd::Done;
    if (sound.pages != plan_.layout.rowPages[row]) end = Fail(DownloadInvalidNotice(name));
    for (int64_t i = 0; i < sound.pages && end == LinkEnd::Done; ++i, ++page) {
      if (FileRead(sound.handle, s_.io, kPageBytes) != static_cast<int>(kPageBytes))
        end = Fail(DownloadInvalidNotice(name));  // cut short on disk meanwhile
      else
        end = SendOne(page, s_.io);
    }
    FileClose(sound.handle);
    return end;
  }

  // One page frame from the module, each byte fetched as the upload fetches
  // it (up to ten reads of 100 ms). Returns the bytes that came, all 262
  // when the frame is whole; when fewer, the port's ReadFault() says whether
  // the port failed.
  std::size_t ReceiveFrame(uint8_t frame[kPageFrameBytes]) {
    for (std::size_t got = 0; got < kPageFrameBytes; ++got) {
      int tries = 0;
      while (tries < kByteFetchTries && port_.Read(frame + got, 1) != 1) ++tries;
      if (tries == kByteFetchTries) return got;
    }
    return kPageFrameBytes;
  }

  // Drops whatever the module sends until a read of 100 ms brings nothing,
  // as the opening of the port does.
  void DrainPort() {
    while (port_.Read(s_.io, static_cast<int>(kIoBufferSize)) > 0) {
    }
  }

  static bool AllErased(const uint8_t* data) {
    return std::all_of(data, data + kPageBytes, [](uint8_t b) { return b == 0xFF; });
  }

  // Reads the module back with the upload's frames (command count 0, then
  // page frames from 0 in order) and compares pages 0..T-1 with what was
  // sent. The notice names the first difference; a page that reads back
  // erased, or nothing at all right after the download, points at an erase
  // longer than the model's wait.
  LinkEnd Verify() {
    const int pages = static_cast<int>(sent_.size() / kPageBytes);
    const std::string eraseWait = std::to_string(ModelEraseSeconds(plan_.model)) + " s";
    DrainPort();
    if (!SendCommand(port_, 0)) return SendFailed(kVerifySendFailedNotice, kVerifyStoppedNotice);
    hooks_.Progress(kReadBackCaption, pages, static_cast<int>(kPageFrameBytes));
    bool askedAgain = false;
    uint8_t frame[kPageFrameBytes];
    for (int p = 0; p < pages; ++p) {
      if (hooks_.StopRequested()) return Stop(kVerifyStoppedNotice);
      const std::size_t got = ReceiveFrame(frame);
      if (got != kPageFrameBytes && hooks_.StopPending()) return Stop(kVerifyStoppedNotice);
      // A port that failed or went away (an adapter pulled) is the cause,
      // and is not asked again.
      const std::string portFault = got != kPageFrameBytes ? port_.ReadFault() : std::string();
      if (got == 0 && p == 0 && !askedAgain && portFault.empty()) {
        // Nothing at all came: a module still storing the last page of the
        // download can miss the command. It is asked once more.
        askedAgain = true;
        DrainPort();
        if (!SendCommand(port_, 0)) return SendFailed(kVerifySendFailedNotice, kVerifyStoppedNotice);
        --p;
        continue;
      }
      if (got != kPageFrameBytes ||
          CheckPageFrame(frame, kFramePageFromModule, static_cast<uint16_t>(p)) != PageFrameCheck::Ok) {
        std::string cause = portFault;
        if (cause.empty() && p == 0 && got == 0)
          cause = "nothing came back right after the download: the module may still have been erasing (its erase "
                  "longer than the model's " + eraseWait + " wait), or the line failed";
        return Fail("校验第" + std::to_string(p) + "页时串口通信失败或数据异常，终止校验！", cause);
      }
      const uint8_t* data = frame + kPageFrameHeadBytes;
      const uint8_t* expected = sent_.data() + static_cast<std::size_t>(p) * kPageBytes;
      const auto diff = std::mismatch(data, data + kPageBytes, expected);
      if (diff.first != data + kPageBytes) {
        std::string cause;
        if (AllErased(data))
          cause = "page " + std::to_string(p) + " reads back erased (all 0xFF): the module was still erasing when it "
                  "came, its erase longer than the model's " + eraseWait + " wait";
        return Fail("校验失败：第" + std::to_string(p) + "页第" + std::to_string(diff.first - data) +
                        "字节与下载的数据不同（下载" + Hex(*diff.second) + "，读回" + Hex(*diff.first) + "）！",
                    cause);
      }
      hooks_.Position(p + 1);
    }
    hooks_.ReadBackPassed(pages);
    return LinkEnd::Done;
  }

  LinkState s_;
  UartPort& port_;
  LinkHooks& hooks_;
  const DownloadPlan& plan_;
  int position_ = 0;           // steps of the progress
  std::vector<uint8_t> sent_;  // pages 0..T-1 as sent, for the read-back
  LinkOutcome out_;
};

}  // namespace

std::string ProbeDoneNotice(int capacityCode) {
  return "通信测试成功，模块存储容量：" + std::to_string(1 << capacityCode) + "Mb，可以进行下载！";
}
std::string DownloadOpenFailedNotice(const std::string& row) { return "打开文件 " + row + " 失败，终止下载！"; }
std::string DownloadInvalidNotice(const std::string& row) { return SoundRefusalNotice(SoundReader::Download, row); }
std::string UploadDoneNotice(int files) { return "上传成功，总共生成" + std::to_string(files) + "个音频文件！"; }
std::string ReadBackPassedNotice(int pages) {
  return "校验成功，模块中的全部" + std::to_string(pages) + "页数据与下载的数据一致！";
}

LinkOutcome RunProbeSession(LinkState state, LinkHooks& hooks, const std::string& portName, const std::vector<int>& rates,
                            const std::string& portText) {
  UartPort& port = *state.port;
  const WatchedPort watched(port, hooks);
  LinkOutcome out;
  UartOpenResult opened;
  if (!rates.empty()) opened = port.Open(portName, rates[0]);
  if (!opened) {
    hooks.Failed({LinkFailure::Kind::Port, PortFailedText(portName, portText), opened.cause});
    return out;
  }
  int code = 0;
  int answeredAt = -1;
  for (std::size_t i = 0; i < rates.size() && answeredAt < 0; ++i) {
    // The link test lets nothing in while it runs: only a stop already
    // asked for is looked at.
    if (hooks.StopPending()) {
      port.Close();
      hooks.Stopped(kProbeStoppedNotice);
      out.end = LinkEnd::Stopped;
      return out;
    }
    if (ProbeRates(port, &rates[i], 1, code) == 0) answeredAt = static_cast<int>(i);
  }
  port.Close();
  if (answeredAt < 0 && hooks.StopPending()) {
    hooks.Stopped(kProbeStoppedNotice);
    out.end = LinkEnd::Stopped;
    return out;
  }
  if (answeredAt < 0) {
    std::string tried;
    for (std::size_t i = 0; i < rates.size(); ++i)
      tried += (i == 0 ? "" : i + 1 == rates.size() ? " or " : ", ") + std::to_string(rates[i]);
    hooks.Failed({LinkFailure::Kind::Link, kProbeFailedNotice, "no answer to the probe at " + tried + " baud"});
    return out;
  }
  hooks.Answered(answeredAt, code);
  hooks.Notice(ProbeDoneNotice(code));
  out.end = LinkEnd::Done;
  return out;
}

std::optional<LinkFailure> DownloadLayoutRefusal(const SoundLayout& layout, const std::vector<std::string>& rows,
                                                 int model, const std::string& modelText) {
  const auto failedRow = [&] { return rows[static_cast<std::size_t>(layout.failedRow)]; };
  if (layout.status == SoundCheck::OpenFailed)
    return LinkFailure{LinkFailure::Kind::File, DownloadOpenFailedNotice(failedRow()), layout.cause};
  if (layout.status == SoundCheck::Invalid)
    return LinkFailure{LinkFailure::Kind::Link, DownloadInvalidNotice(failedRow()), {}};
  if (model >= 0 && layout.totalPages > ModelPages(model))
    return LinkFailure{LinkFailure::Kind::Link, kOverCapacityNotice,
                       "the set takes " + std::to_string(layout.totalPages) + " pages; " +
                           (modelText.empty() ? std::string(ModelName(model)) : modelText) + " holds " +
                           std::to_string(ModelPages(model))};
  return std::nullopt;
}

LinkOutcome RunDownloadSession(LinkState state, LinkHooks& hooks, const DownloadPlan& plan) {
  return Download(state, hooks, plan).Run();
}

std::string UploadRowPath(const std::string& base, int n) {
  char number[16];
  std::snprintf(number, sizeof number, "%03d", n);
  return "upload\\" + base + number + ".bin";
}

bool UploadNameLeaves(const std::string& base) { return base.find_first_of("/\\") != std::string::npos || base == ".."; }

std::optional<LinkFailure> UploadNameRefusal(const UploadPlan& plan) {
  if (UploadNameLeaves(plan.base)) return LinkFailure{LinkFailure::Kind::Link, kUploadNameNotice, {}};
  // The file system's cause below is this check's own.
  ClearFileFailure();
  const std::string firstFile = plan.fileOf(UploadRowPath(plan.base, 1));
  // A first file already there is only held and a temporary made beside it,
  // as the upload will; one not there yet is made and removed at once, which
  // tries the name itself (too long, characters the system refuses).
  const bool there = FileExists(firstFile);
  const int trial = there ? SafeCreate(firstFile) : FileCreateNew(firstFile);
  if (trial == -1) return LinkFailure{LinkFailure::Kind::File, kUploadNameNotice, FileCause()};
  if (there) {
    SafeDiscard(trial);
  } else {
    FileClose(trial);
    FileDelete(firstFile);
  }
  return std::nullopt;
}

LinkOutcome RunUploadSession(LinkState state, LinkHooks& hooks, const UploadPlan& plan) {
  UartPort& port = *state.port;
  const WatchedPort watched(port, hooks);
  LinkOutcome out;
  if (const UartOpenResult opened = port.Open(plan.portName, plan.baud); !opened) {
    hooks.Failed({LinkFailure::Kind::Port, PortFailedText(plan.portName, plan.portText), opened.cause});
    return out;
  }
  auto fail = [&](LinkFailure::Kind kind, const std::string& notice, const std::string& cause = {}) {
    port.Close();
    hooks.Failed({kind, notice, cause});
    return out;
  };
  const auto link = LinkFailure::Kind::Link;
  if (!SendCommand(port, 0)) {
    // Cut short by a stop request, or failed with the port's fault.
    if (hooks.StopPending()) {
      port.Close();
      hooks.Stopped(kUploadStoppedNotice);
      out.end = LinkEnd::Stopped;
      return out;
    }
    return fail(link, kUploadLinkFailedNotice, port.WriteFault());
  }
  // A page cut short by the port's failure (an adapter pulled) names that
  // fault, as the read-back does.
  const auto whyNotWhole = [&port](const std::string& page) {
    return port.ReadFault().empty() ? page + " did not arrive whole" : port.ReadFault();
  };
  for (int p = 0; p < static_cast<int>(kDirPages); ++p)
    if (!ReceivePage(port, static_cast<uint16_t>(p), state.dirImage + kPageBytes * p))
      return fail(link, kUploadLinkFailedNotice, whyNotWhole("directory page " + std::to_string(p)));
  UploadPages stream(state.dirImage);
  if (stream.Entries() == 0) return fail(link, kUploadEmptyNotice);

  hooks.Started();
  auto failStarted = [&](LinkFailure::Kind kind, const std::string& notice, const std::string& cause = {}) {
    fail(kind, notice, cause);
    hooks.Released();
    return out;
  };
  const int steps = (stream.EndPage() + kUploadPagesPerStep - 1) / kUploadPagesPerStep;
  hooks.Progress("上传进度：", steps, kUploadPagesPerStep * static_cast<int>(kPageFrameBytes));
  hooks.Position(stream.NextPage() / kUploadPagesPerStep);

  bool stopped = false;
  std::string cause;
  const UploadPages::Receive receive = [&](int page, uint8_t* data) {
    if (page % kUploadPagesPerStep == 0) hooks.Position(page / kUploadPagesPerStep);
    if (page % plan.pollPages == 0 && hooks.StopRequested()) {
      stopped = true;
      return false;
    }
    if (page > UINT16_MAX) {
      cause = "page " + std::to_string(page) + " lies past the last page a frame can number";
      return false;
    }
    if (!ReceivePage(port, static_cast<uint16_t>(page), data)) {
      stopped = hooks.StopPending();
      cause = whyNotWhole("page " + std::to_string(page));
      return false;
    }
    ++out.pages;
    return true;
  };

  for (int k = 0; k < stream.Entries(); ++k) {
    const UploadPages::Span span = stream.SpanOf(k);
    const uint8_t rateCode = GetDirEntry(k, state.dirImage).rateCode;
    UploadFile file;
    file.number = k + 1;
    file.row = UploadRowPath(plan.base, k + 1);
    file.pages = span.count;
    file.dataBytes = static_cast<int64_t>(file.pages) * static_cast<int64_t>(kPageBytes);
    file.rate = RowRateOfCode(rateCode);
    hooks.FileBegun(file);
    // Written aside until whole: a file of that name from an earlier upload
    // stays as it was until this one can take its place.
    const int handle = SafeCreate(plan.fileOf(file.row));
    if (handle == -1) return failStarted(LinkFailure::Kind::File, kUploadCreateFailedNotice, FileCause());
    unsigned char header[kSoundHeaderSize];
    MakeSoundHeader(rateCode, header);
    FileWrite(handle, header, kSoundHeaderSize);
    for (; file.pagesKept < span.count; ++file.pagesKept) {
      const uint8_t* data = stream.Page(k, span.first + file.pagesKept, receive);
      if (data) {
        FileWrite(handle, data, kPageBytes);
        continue;
      }
      // What came is what the module sent, and is kept, under a name that
      // says it is a piece.
      file.partial = file.row + kUploadPartialSuffix;
      if (!SafeCommitAs(handle, plan.fileOf(file.partial))) {
        file.partial.clear();
        file.pagesKept = 0;
      }
      hooks.FileCut(file);
      port.Close();
      if (stopped)
        hooks.Stopped(kUploadStoppedNotice);
      else
        hooks.Failed({link, kUploadLinkFailedNotice, cause});
      hooks.Released();
      out.end = stopped ? LinkEnd::Stopped : LinkEnd::Failed;
      return out;
    }
    // The disk did not take the pages: the file is not a whole sound, and
    // does not take the name of one.
    if (!SafeCommit(handle)) return failStarted(LinkFailure::Kind::File, kUploadCreateFailedNotice, FileCause());
    hooks.FileKept(file);
  }

  hooks.Released();
  hooks.Position(steps);
  port.Close();
  hooks.Notice(UploadDoneNotice(stream.Entries()));
  out.end = LinkEnd::Done;
  return out;
}
