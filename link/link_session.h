#pragma once
// The link's three operations as sessions: the link test (the probe), the
// download (with its read-back check) and the upload. A session makes every
// byte on the wire and every notice, in their order; what differs between
// its callers (the window, orvel-cli) comes in through LinkHooks: how
// progress shows, when a stop is asked for, how waiting is done, where
// notices and rows go.
//
// A session keeps its state in a LinkState: the port, a scratch buffer for
// pages and a directory image, all given by its caller: the window passes
// its own, any other caller owns an OwnedLinkState, so that sessions on
// several threads share nothing.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/io_buffer.h"
#include "link/dir_image.h"
#include "link/sound_layout.h"
#include "link/uart.h"

// The link's notices. One that names a port or a file starts or ends with
// it: "<port>" + kPortFailedNotice.
inline constexpr char kPortFailedNotice[] = "串口不存在、被占用或无法使用！";
inline constexpr char kProbeFailedNotice[] = "通信测试失败，请检查串口连接是否正常或模块是否下载模式？";
inline constexpr char kNoRowsNotice[] = "没有可下载文件，请先添加音频文件！";
inline constexpr char kOverCapacityNotice[] = "超出了所选产品型号的存储容量，终止下载！";
inline constexpr char kSendFailedNotice[] = "串口发送失败，终止下载！";
inline constexpr char kDownloadDoneNotice[] = "下载结束，请观察模块指示灯以确定是否下载成功！";
inline constexpr char kDownloadStoppedNotice[] = "用户强制终止，下载失败！";
inline constexpr char kUploadNameNotice[] = "请检查upload目录是否存在或上传文件名是否合法！";
inline constexpr char kUploadLinkFailedNotice[] = "串口通信失败或数据异常，终止上传！";
inline constexpr char kUploadEmptyNotice[] = "没有发现音频数据，终止上传！";
inline constexpr char kUploadCreateFailedNotice[] = "创建输出文件失败，终止上传！";
inline constexpr char kUploadStoppedNotice[] = "用户强制终止，上传失败！";
inline constexpr char kVerifyStoppedNotice[] = "用户强制终止，校验失败！";
inline constexpr char kProbeStoppedNotice[] = "用户强制终止，通信测试失败！";
inline constexpr char kVerifySendFailedNotice[] = "串口发送失败，终止校验！";

std::string ProbeDoneNotice(int capacityCode);
std::string DownloadOpenFailedNotice(const std::string& row);
std::string DownloadInvalidNotice(const std::string& row);
std::string UploadDoneNotice(int files);
std::string ReadBackPassedNotice(int pages);

// Where a session keeps its bytes. Not owned.
struct LinkState {
  UartPort* port;
  unsigned char* io;  // kIoBufferSize bytes
  uint8_t* dirImage;  // kDirImageBytes
};

// A state of its own, for a session that shares nothing with the window or
// with other sessions.
class OwnedLinkState {
 public:
  LinkState State() { return {&port_, io_, dirImage_}; }
  UartPort& Port() { return port_; }
  uint8_t* DirImage() { return dirImage_; }

 private:
  UartPort port_;
  unsigned char io_[kIoBufferSize] = {};
  uint8_t dirImage_[kDirImageBytes] = {};
};

// What an upload cut short keeps of the file it was writing goes under the
// row path + this, never under the name of a whole sound.
inline constexpr char kUploadPartialSuffix[] = ".partial";

// One file an upload writes: its number from 1, its row path
// ("upload\" + base + number + ".bin"), the bytes and rate its entry
// announces, and the pages it holds so far.
struct UploadFile {
  int number = 0;
  std::string row;
  int64_t dataBytes = 0;
  int rate = 0;
  int pages = 0;       // the entry's page count
  int pagesKept = 0;   // data pages written into the file
  // Once cut short: the row path of the piece kept (row +
  // kUploadPartialSuffix), empty when nothing could be kept.
  std::string partial;
};

// A failure a session ends with: its notice, and what the session can tell
// of its cause.
struct LinkFailure {
  enum class Kind {
    Link,  // the line, the module, or what the plan holds (a sound file, a name)
    Port,  // the port did not open: cause is the serial seam's (UartOpenResult)
    File,  // a file routine failed: cause is its failure in words (FileCause)
  };
  Kind kind = Kind::Link;
  std::string notice;
  std::string cause;  // in words, or empty
};

// The read-back's caption: a caller that treats the read-back apart (the
// station hears the module in it) knows it by this.
inline constexpr char kReadBackCaption[] = "校验进度：";

// What differs between the callers of a session.
class LinkHooks {
 public:
  virtual ~LinkHooks() = default;

  // A new activity: its caption (such as "下载进度："), its steps and the
  // bytes a step moves on the line; the position starts at 0.
  virtual void Progress(const std::string& caption, int max, int stepBytes) = 0;
  // A wait counted in seconds (the erase wait), shown as an activity.
  virtual void WaitBegins(const std::string& caption, int seconds) { Progress(caption, seconds, 0); }
  virtual void Position(int position) = 0;
  // The stop check, at the session's check points (every second of a wait,
  // every so many pages); true ends the session there.
  virtual bool StopRequested() = 0;
  // Whether a stop was asked for, looked at without letting anything in:
  // after a read or write that a stop signal cut short, so that the session
  // ends as stopped rather than as failed.
  virtual bool StopPending() { return false; }
  virtual void Sleep(int ms) = 0;
  // A notice that is no failure: done, read back, answered.
  virtual void Notice(const std::string& text) = 0;
  // The session ended at a failure; the notice alone unless told more.
  virtual void Failed(const LinkFailure& failure) { Notice(failure.notice); }
  // The session ended at a stop request; notice says so.
  virtual void Stopped(const std::string& notice) { Notice(notice); }

  // The download has sent every page, directory page 0 last (and waited the
  // line time when asked to): its done notice unless told otherwise.
  virtual void Sent() { Notice(kDownloadDoneNotice); }
  // A page frame of the download has gone: its page number and its
  // kPageBytes of data, as sent (directory pages 1..15, every data page in
  // order, directory page 0 last).
  virtual void PageSent(int /*page*/, const uint8_t* /*data*/) {}
  // The read-back found each of its pages as sent: its notice unless told
  // otherwise.
  virtual void ReadBackPassed(int pages) { Notice(ReadBackPassedNotice(pages)); }

  // The module is busy with the session from now on (the download's command
  // frame has gone, the upload's directory has come) until Released (after
  // the download's read-back).
  virtual void Started() {}
  virtual void Released() {}
  // The link test's answer: the index of the rate that answered and the
  // capacity code; called before its notice.
  virtual void Answered(int /*rateIndex*/, int /*capacityCode*/) {}
  // An upload file about to be made; whole once its pages are in and it has
  // taken its name; left short by a stop or a line fault (what came is kept
  // under file.partial, a file of the whole name stays as it was).
  virtual void FileBegun(const UploadFile&) {}
  virtual void FileKept(const UploadFile&) {}
  virtual void FileCut(const UploadFile&) {}
};

enum class LinkEnd { Done, Failed, Stopped };
enum class ReadBack { Skipped, Passed, Failed };

// How a session ended, with its counters.
struct LinkOutcome {
  LinkEnd end = LinkEnd::Failed;
  int64_t pages = 0;  // page frames sent (download) or received (upload)
  ReadBack readBack = ReadBack::Skipped;
  // A download whose command frame went but whose pages did not all go:
  // the module has erased its set and, its directory page 0 coming last,
  // holds no usable one until a full download completes.
  bool emptied = false;
};

// The link test: opens the port at rates[0], probes rate by rate (a stop
// check before each), closes.
// portText is how notices name the port (empty: portName).
LinkOutcome RunProbeSession(LinkState state, LinkHooks& hooks, const std::string& portName, const std::vector<int>& rates,
                            const std::string& portText = {});

// A download as laid out before the port opens.
struct DownloadPlan {
  std::string portName;
  std::string portText;  // how notices name the port (empty: portName)
  int baud = 57600;
  int model = 0;
  std::vector<std::string> rows;   // as notices name them
  std::vector<std::string> files;  // full paths, row by row
  SoundLayout layout;              // laid out into the state's directory image
  int pollPages = 1;               // a stop check after every pollPages pages
  // The done notice no sooner than the line has carried every frame sent
  // (a port may take bytes faster than its line carries them).
  bool waitLineTime = false;
  // Then read the module back on the same opening of the port and compare
  // every page sent.
  bool verify = false;
};

// Why a layout is refused before the port opens, or nothing when it can be
// sent: a file that cannot be opened (File, with the layout's cause), one
// that is no sound (Link, no cause), more pages than model holds (Link:
// "the set takes T pages; " + modelText + " holds P"). rows are as notices name them; model -1 leaves
// the capacity to the module found later; modelText is how the cause names
// the model (empty: its name).
std::optional<LinkFailure> DownloadLayoutRefusal(const SoundLayout& layout, const std::vector<std::string>& rows,
                                                 int model, const std::string& modelText = {});

// The download: opens the port, sends the command frame, waits the model's
// erase time, sends directory pages 1..15, every row's data pages and
// directory page 0, then (verify) reads the module back. Closes the port.
// A write the port stops taking fails the download with the port's fault as
// its cause; a stop asked for meanwhile (StopPending) ends it as stopped.
LinkOutcome RunDownloadSession(LinkState state, LinkHooks& hooks, const DownloadPlan& plan);

struct UploadPlan {
  std::string portName;
  std::string portText;  // how notices name the port (empty: portName)
  int baud = 57600;
  std::string base;                                    // the files' base name
  std::function<std::string(const std::string&)> fileOf;  // a row path's full path
  int pollPages = 1;  // a stop check before every pollPages-th page
};

// "upload\" + base + n in at least three digits + ".bin".
std::string UploadRowPath(const std::string& base, int n);
// A base name that would put a file outside upload/.
bool UploadNameLeaves(const std::string& base);
// The check before the port opens: plan.base stays in upload/, and the
// first file (plan.fileOf of row 1's path) can be made there. No file
// already there is changed: a first file that is there is only opened to
// see that it may be replaced; one that is not is made and removed at once.
// Nothing when the upload may begin; else kUploadNameNotice, as a File
// failure with the file system's cause when it refused the first file, as a
// Link failure without a cause when the name leaves upload/.
std::optional<LinkFailure> UploadNameRefusal(const UploadPlan& plan);

// The upload: opens the port, receives the directory, then every page up to
// the end of the furthest entry, writing one file per entry in index order,
// each with exactly its entry's pages. A file takes its name only when
// whole (the safe write). Closes the port.
LinkOutcome RunUploadSession(LinkState state, LinkHooks& hooks, const UploadPlan& plan);
