// orvel-cli as its users run it: the real program as a subprocess, on real
// files, beside the window's own handlers for the same-bytes checks, and
// against the module stand-in on a pseudo-terminal for the link commands.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <QJsonDocument>
#include <QJsonObject>

#include "cli/text_columns.h"
#include "link/dir_image.h"
#include "link/uart.h"
#include "list/duration.h"
#include "sim/module_sim.h"
#include "sound/adpcm.h"
#include "station/digest.h"
#include "station/trace_log.h"
#include "tests/link_support.h"
#include "tests/sound_support.h"
#include "tests/support/window_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

const std::string kDownloadDone = "下载结束，请观察模块指示灯以确定是否下载成功！";
const std::string kUploadFailed = "串口通信失败或数据异常，终止上传！";
const std::string kPortFailed = "串口不存在、被占用或无法使用！";
const std::string kDownloadStopped = "用户强制终止，下载失败！";
const std::string kEmptied = "the module was erased: it holds no usable set until a full download completes";

// Whether this build has orvel-cli convert (ORVEL_CONVERT).
constexpr bool kConvertBuilt = ORVEL_CONVERT_BUILT;

std::string CliProgram() {
  const char* dir = std::getenv("ORVEL_BUILD_DIR");
  return std::string(dir && *dir ? dir : ".") + "/cli/orvel-cli";
}

struct Outcome {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out, err;
};

// Where a run's standard output goes when not to a terminal: a file that
// Wait reads, a full disk, or a pipe whose reader has gone (as after
// `| head -c 10`).
enum class OutTo { File, FullDisk, ClosedPipe };

// One run of orvel-cli in the background: standard output and error go to
// files (or standard error to a terminal), and Wait collects them.
class CliRun {
 public:
  // errToTerminal: standard error goes to a terminal (of window's size,
  // when given); outToo: standard output to the same one; user: runs as
  // that user (and group) instead.
  CliRun(const std::vector<std::string>& args, const std::string& cwd, bool errToTerminal = false, bool outToo = false,
         uid_t user = 0, OutTo outTo = OutTo::File, const winsize* window = nullptr)
      : outTo_(outTo) {
    outPath_ = outTo == OutTo::FullDisk ? "/dev/full" : files_ / "out";
    errPath_ = files_ / "err";
    if (errToTerminal) {
      EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, window), 0);
    }
    int pipeEnds[2] = {-1, -1};
    if (outTo == OutTo::ClosedPipe) {
      EXPECT_EQ(pipe(pipeEnds), 0);
      close(pipeEnds[0]);
    }
    // Everything the child needs is made before the fork: the module
    // stand-in's thread may hold a lock at that moment.
    const std::string program = CliProgram();
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
      const int out = outToo ? slave_
                      : outTo == OutTo::ClosedPipe ? pipeEnds[1]
                                                   : open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = errToTerminal ? slave_ : open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int in = open("/dev/null", O_RDONLY);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      if (user != 0 && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)) _exit(126);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    if (slave_ >= 0) close(slave_);
    if (pipeEnds[1] >= 0) close(pipeEnds[1]);
  }
  ~CliRun() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  pid_t Pid() const { return pid_; }
  // The run has ended (it is left for Wait to collect).
  bool Ended() const {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
  }
  // Standard error as far as it has come, while the run goes on (a file).
  std::string ErrSoFar() const { return ReadFileBytes(errPath_); }
  // The terminal: what came since the last call, and its window resized.
  std::string TerminalSince() {
    const std::size_t from = terminal_.size();
    DrainTerminal(terminal_);
    return terminal_.substr(from);
  }
  void ResizeTerminal(unsigned short lines, unsigned short columns) {
    const winsize window{lines, columns, 0, 0};
    EXPECT_EQ(ioctl(master_, TIOCSWINSZ, &window), 0);
  }

  Outcome Wait(std::chrono::seconds limit = 120s) {
    Outcome o;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (true) {
      DrainTerminal(terminal_);
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) break;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "orvel-cli did not end in time";
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    done_ = true;
    DrainTerminal(terminal_);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = outTo_ == OutTo::File ? ReadFileBytes(outPath_) : std::string();
    o.err = master_ >= 0 ? terminal_ : ReadFileBytes(errPath_);
    return o;
  }

 private:
  void DrainTerminal(std::string& into) {
    if (master_ < 0) return;
    fcntl(master_, F_SETFL, O_NONBLOCK);
    char buf[4096];
    for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;) into.append(buf, static_cast<std::size_t>(n));
  }

  TempDir files_;
  const OutTo outTo_;
  std::string outPath_, errPath_;
  std::string terminal_;  // what came on the terminal so far
  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  bool done_ = false;
};

Outcome Cli(const std::vector<std::string>& args, const std::string& cwd = {}) { return CliRun(args, cwd).Wait(); }

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t end = text.find('\n', from);
    lines.push_back(text.substr(from, end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return lines;
}

// Standard output of --json: every line one JSON object.
std::vector<QJsonObject> JsonLines(const std::string& text) {
  std::vector<QJsonObject> objects;
  for (const std::string& line : SplitLines(text)) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_TRUE(doc.isObject()) << line << ": " << error.errorString().toStdString();
    objects.push_back(doc.object());
  }
  return objects;
}

// Standard error without the summary that ends every run, which must be
// there ("orvel-cli COMMAND: ..."), one line.
std::string Said(const Outcome& run) {
  const std::string& err = run.err;
  const std::size_t last = err.size() > 1 ? err.rfind('\n', err.size() - 2) : std::string::npos;
  const std::size_t from = last == std::string::npos ? 0 : last + 1;
  EXPECT_EQ(err.compare(from, 10, "orvel-cli "), 0) << err;
  return err.substr(0, from);
}

std::string U16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }
std::string U32(uint32_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }
std::string Chunk(const std::string& id, const std::string& body, int64_t declared = -1) {
  return id + U32(static_cast<uint32_t>(declared >= 0 ? declared : static_cast<int64_t>(body.size()))) + body;
}
std::string Fmt(unsigned tag, unsigned channels, uint32_t rate, unsigned align) {
  return Chunk("fmt ", U16(tag) + U16(channels) + U32(rate) + U32(rate * align) + U16(align) + U16(align * 8 / channels));
}
std::string Riff(const std::string& chunks) { return "RIFF" + U32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks; }

// Speech-like audio: two drifting tones under a slow envelope, with noise.
std::string Pcm(std::size_t samples, uint32_t rate, unsigned seed = 7) {
  std::string bytes;
  unsigned x = seed;
  for (std::size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / rate;
    x = x * 1103515245u + 12345u;
    const double v = 9000 * std::sin(2 * M_PI * (220 + 40 * std::sin(t)) * t) * (0.6 + 0.4 * std::sin(3 * t)) +
                     4000 * std::sin(2 * M_PI * 1375 * t) + static_cast<int>(x >> 20 & 0x3FF) - 512;
    bytes += U16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)))));
  }
  return bytes;
}
std::string MonoWav(uint32_t rate, std::size_t samples) { return Riff(Fmt(1, 1, rate, 2) + Chunk("data", Pcm(samples, rate))); }

// The window's rows as orvel-cli prints them: number, path, data bytes,
// rate, duration, separated by tabs.
std::string WindowRows(const TForm1& form, bool numbered) {
  std::string rows;
  for (int r = 0; r < form.FileList->rowCount(); ++r) {
    for (int c = numbered ? 0 : 1; c < 5; ++c)
      rows += form.FileList->item(r, c)->text().toStdString() + (c < 4 ? "\t" : "\n");
  }
  return rows;
}

class CliTest : public WindowTest {
 protected:
  // The window picks path in its dialog and adds it; its last notice.
  std::string WindowImport(const std::string& path) {
    tk.PickFile(QString::fromStdString(path));
    form->BtnBrowseClick(nullptr);
    return tk.notices.isEmpty() ? std::string() : tk.notices.back().toStdString();
  }
  // The window converts the sound file at row path rowPath (relative to
  // AppDir); its last notice.
  std::string WindowExport(const std::string& rowPath) {
    form->ClearSoundRows();
    form->AddSoundRow(QString::fromStdString(rowPath), 0, 8000);
    form->FileList->selectRow(0);
    form->BtnWaveClick(nullptr);
    return tk.notices.back().toStdString();
  }
  TempDir cliDir;  // the AppDir orvel-cli is given
};

TEST_F(CliTest, ImportMakesTheWindowsBytesRowsAndNotices) {
  struct Case {
    std::string name, bytes;
  } cases[] = {
      {"voice.wav", MonoWav(16000, 3 * 32768 + 301)},
      {"tone12k.wav", MonoWav(12000, 5000)},  // listed at 12000 Hz, stored as code 2
      // A list chunk before "fmt ", and a data size that is no whole number of sample pairs.
      {"a.b.wav", Riff(Chunk("LIST", std::string(26, 'x')) + Fmt(1, 1, 8000, 2) + Chunk("data", Pcm(515, 8000)))},
      {"least.wav", Riff(Fmt(1, 1, 6000, 2) + Chunk("data", Pcm(50, 6000)))},
  };
  std::vector<std::string> args = {"import", "--dir", cliDir.path()};
  for (const Case& c : cases) {
    WriteFileBytes(dir / c.name, c.bytes);
    EXPECT_EQ(WindowImport(dir / c.name), "成功导入WAV文件！") << c.name;
    args.push_back(dir / c.name);
  }
  const Outcome run = Cli(args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, WindowRows(*form, false));
  for (const Case& c : cases) {
    const std::string base = c.name.substr(0, c.name.rfind('.'));
    EXPECT_EQ(ReadFileBytes(cliDir / ("download/" + base + ".bin")), ReadFileBytes(dir / ("download/" + base + ".bin")))
        << c.name;
    EXPECT_NE(run.err.find(dir / c.name + ": 成功导入WAV文件！\n"), std::string::npos) << c.name;
  }
}

TEST_F(CliTest, ImportAtBestQualityDecodesCloserInTheSameLayout) {
  const std::vector<std::string> files = {"plain", "narrowest", "best"};
  const std::vector<std::vector<std::string>> options = {
      {}, {"--quality", "best", "--search-width", "1"}, {"--quality=best"}};
  const std::string pcm = Pcm(20000, 16000);
  WriteFileBytes(dir / "v.wav", Riff(Fmt(1, 1, 16000, 2) + Chunk("data", pcm)));
  std::map<std::string, std::string> made, rows;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::vector<std::string> args = {"import", "--dir", cliDir / files[i], dir / "v.wav"};
    args.insert(args.end(), options[i].begin(), options[i].end());
    const Outcome run = Cli(args);
    ASSERT_EQ(run.status, 0) << run.err;
    rows[files[i]] = run.out;
    made[files[i]] = ReadFileBytes(cliDir / (files[i] + "/download/v.bin"));
  }
  EXPECT_EQ(made["narrowest"], made["plain"]);
  EXPECT_EQ(rows["best"], rows["plain"]);
  ASSERT_EQ(made["best"].size(), made["plain"].size());
  EXPECT_EQ(made["best"].substr(0, 16), made["plain"].substr(0, 16));
  // Played by the module's decoder from reset, against the input.
  const auto error = [&](const std::string& sound) {
    std::vector<int16_t> played(2 * (sound.size() - 16));
    AdpcmCodecState codec;
    AdpcmDecodeSamples(codec, reinterpret_cast<const uint8_t*>(sound.data() + 16), sound.size() - 16, played.data());
    double sum = 0;
    for (std::size_t i = 0; i < pcm.size() / 2; ++i) {
      const int16_t x = static_cast<int16_t>(static_cast<uint8_t>(pcm[2 * i]) | static_cast<uint8_t>(pcm[2 * i + 1]) << 8);
      sum += std::pow(double(x) - played[i], 2);
    }
    return sum;
  };
  EXPECT_LT(error(made["best"]), error(made["plain"]));
}

// The window's import, orvel-cli import and orvel-cli convert write a WAV
// file's sound file through one writer: the same bytes at each quality. The
// window offers the standard quality alone, so its file is held against the
// standard rows. The last row's narrow search loses over the file, so every
// writer falls back to the standard stream, convert by decoding the file
// once more.
TEST_F(CliTest, WindowImportCliImportAndConvertWriteTheSameBytes) {
  // A triangle, then the loudest alternation to the end: a search of width 2
  // leaves the decoder out of step with it where the standard codes keep in step.
  std::string losing;
  for (int i = 0; i < 3900; ++i) {
    const int phase = i % 20, rise = 4 * 4000 * phase / 20;
    losing += U16(static_cast<uint16_t>(static_cast<int16_t>(phase < 10 ? rise - 4000 : 3 * 4000 - rise)));
  }
  for (int i = 3900; i < 4500; ++i) losing += U16(static_cast<uint16_t>(static_cast<int16_t>(i % 2 ? 24000 : -24000)));
  const struct {
    std::string name, pcm;
    std::vector<std::string> quality;
    bool window;  // the window makes this row's file too
  } cases[] = {
      {"speech", Pcm(3 * 4096 + 777, 16000), {}, true},
      {"speech", Pcm(3 * 4096 + 777, 16000), {"--quality", "best"}, false},
      {"alternation", losing, {}, true},
      {"alternation", losing, {"--quality", "best", "--search-width", "2"}, false},
  };
  std::map<std::string, std::string> standard;
  for (const auto& c : cases) {
    const std::string quality = c.quality.empty() ? "standard" : c.quality.back();
    SCOPED_TRACE(c.name + ", " + quality);
    WriteFileBytes(dir / (c.name + ".wav"), Riff(Fmt(1, 1, 16000, 2) + Chunk("data", c.pcm)));
    const std::string folder = cliDir / (c.name + "-" + quality);
    std::map<std::string, std::string> made;
    for (const std::string command : {"import", "convert"}) {
      if (command == "convert" && !kConvertBuilt) continue;
      std::vector<std::string> args = {command, "--dir", folder + "/" + command, dir / (c.name + ".wav")};
      args.insert(args.end(), c.quality.begin(), c.quality.end());
      const Outcome run = Cli(args);
      ASSERT_EQ(run.status, 0) << command << ": " << run.err;
      made[command] = ReadFileBytes(folder + "/" + command + "/download/" + c.name + ".bin");
    }
    if (c.window) {
      ASSERT_EQ(WindowImport(dir / (c.name + ".wav")), "成功导入WAV文件！");
      made["window"] = ReadFileBytes(dir / ("download/" + c.name + ".bin"));
      standard[c.name] = made["import"];
    }
    ASSERT_FALSE(made["import"].empty());
    for (const auto& [writer, bytes] : made) EXPECT_EQ(bytes, made["import"]) << writer;
    if (c.name == "alternation") {
      EXPECT_EQ(made["import"], standard[c.name]) << "the search no longer loses here";
    }
  }
  EXPECT_NE(ReadFileBytes(cliDir / "speech-best/import/download/speech.bin"), standard["speech"]);
}

TEST_F(CliTest, RefusedWavGetsTheWindowsNoticeAndNoSoundFile) {
  struct Case {
    std::string name, bytes, notice;
  } cases[] = {
      {"small.wav", std::string(127, 'R'), "WAV文件太小，至少100字节！"},
      {"notriff.wav", "RIFX" + MonoWav(8000, 200).substr(4), "不是有效的WAV文件！"},
      {"datafirst.wav", Riff(Chunk("data", Pcm(200, 8000)) + Fmt(1, 1, 8000, 2) + std::string(8, '\0')), "不是有效的WAV文件！"},
      {"float.wav", Riff(Fmt(3, 1, 8000, 4) + Chunk("data", Pcm(200, 8000))), "不是PCM格式的WAV文件！"},
      {"stereo.wav", Riff(Fmt(1, 2, 8000, 4) + Chunk("data", Pcm(200, 8000))), "不是单声道的WAV文件！"},
      {"cd.wav", MonoWav(22050, 200), "不支持的采样频率！"},
      {"eightbit.wav", Riff(Fmt(1, 1, 8000, 1) + Chunk("data", Pcm(200, 8000))), "不是16bit的采样数据！"},
      {"tiny.wav", Riff(Fmt(1, 1, 8000, 2) + Chunk("data", Pcm(49, 8000) + "x") + std::string(40, '\0')),
       "音频数据不能低于100个字节！"},
      {"missing.wav", "", "打开文件失败，请检查文件是否存在或正被使用！"},
  };
  for (const Case& c : cases) {
    if (!c.bytes.empty()) WriteFileBytes(dir / c.name, c.bytes);
    EXPECT_EQ(WindowImport(dir / c.name), c.notice) << c.name;
    const Outcome run = Cli({"import", "--dir", cliDir.path(), dir / c.name});
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(Said(run).rfind(dir / c.name + ": " + c.notice + "\n", 0), 0u) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    const std::string base = c.name.substr(0, c.name.rfind('.'));
    EXPECT_FALSE(std::filesystem::exists(cliDir / ("download/" + base + ".bin"))) << c.name;
  }
  // A refused file among others: the rest are made all the same.
  WriteFileBytes(dir / "good.wav", MonoWav(8000, 4000));
  const Outcome run = Cli({"import", dir / "cd.wav", dir / "good.wav"}, cliDir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(std::filesystem::exists(cliDir / "download/good.bin"));
}

TEST_F(CliTest, ExportMakesTheWindowsBytes) {
  WriteFileBytes(dir / "voice.wav", MonoWav(11025, 20000));
  ASSERT_EQ(WindowImport(dir / "voice.wav"), "成功导入WAV文件！");
  WriteFileBytes(dir / "download/odd.bin", SoundFileBytes(5, 2));  // rate code 5 reads as 8000 Hz
  WriteFileBytes(dir / "download/three.bin", std::string("BIN \x03", 5) + std::string(11, '\0') + "\x77");

  for (const std::string name : {"voice", "odd", "three"}) {
    const std::string source = dir / ("download/" + name + ".bin");
    const std::string wav = dir / ("download/" + name + ".wav");
    EXPECT_EQ(WindowExport("download\\" + name + ".bin"), "转换WAV文件成功，保存在与被转换文件同一目录下！");
    const std::string windowBytes = ReadFileBytes(wav);
    std::filesystem::remove(wav);
    const Outcome run = Cli({"export", source});
    EXPECT_EQ(run.status, 0) << name << run.err;
    EXPECT_EQ(ReadFileBytes(wav), windowBytes) << name;
    EXPECT_EQ(windowBytes.size(), 44 + 4 * (std::filesystem::file_size(source) - 16)) << name;
  }

  struct Refused {
    std::string name, bytes, notice;
  } refused[] = {
      {"header.bin", std::string("BIN \x01", 5) + std::string(11, '\0'), "非法的BIN文件，终止转换！"},
      {"notbin.bin", std::string("BIN\x01\x01", 5) + std::string(300, '\0'), "非法的BIN文件，终止转换！"},
      {"gone.bin", "", "打开BIN文件失败，请检查该文件是否存在并且未被其他程序使用！"},
  };
  for (const Refused& r : refused) {
    if (!r.bytes.empty()) WriteFileBytes(dir / ("download/" + r.name), r.bytes);
    EXPECT_EQ(WindowExport("download\\" + r.name), r.notice) << r.name;
    const Outcome run = Cli({"export", "download/" + r.name}, dir.path());
    EXPECT_EQ(run.status, 1) << r.name;
    EXPECT_EQ(Said(run).rfind("download/" + r.name + ": " + r.notice + "\n", 0), 0u) << run.err;
  }
}

TEST_F(CliTest, ListGivesTheWindowsRowsAndStopsWhereItStops) {
  WriteFileBytes(dir / "download/a.bin", SoundFileBytes(1, 3));
  WriteFileBytes(dir / "download/声音.bin", SoundFileBytes(3, 0));
  WriteFileBytes(dir / "download/odd.bin", SoundFileBytes(2, 1) + "xyz");  // any length is listed
  const std::string good = "download\\a.bin\r\n\r\ndownload\\声音.bin\r\ndownload\\odd.bin\r\n";
  const std::u16string good16 = u"download\\a.bin\r\n\r\ndownload\\声音.bin\r\ndownload\\odd.bin\r\n";
  struct Case {
    std::string name, bytes, notice;
    int status;
    std::string cause;
  } cases[] = {
      {"good.lst", good + "download\\a.bin", "导入列表文件成功！", 0, ""},  // the last line without CR LF too
      // As editors on Linux save it: a byte-order mark, LF line ends.
      {"lf.lst", "\xEF\xBB\xBF" "download\\a.bin\n\ndownload\\声音.bin\ndownload\\odd.bin", "导入列表文件成功！", 0, ""},
      {"stops.lst", good + "download\\gone.bin\r\ndownload\\a.bin\r\n", "导入文件 download\\gone.bin 失败！", 1,
       "No such file or directory: " + dir / "download/gone.bin\n"},
      // As Notepad's "Unicode" and PowerShell 5's ">" save it, and big-endian.
      {"utf16.lst", Utf16FileBytes(good16, false), "导入列表文件成功！", 0, ""},
      {"utf16be.lst", Utf16FileBytes(good16, true), "导入列表文件成功！", 0, ""},
      {"utf16stops.lst", Utf16FileBytes(good16 + u"download\\没有.bin\r\n", false), "导入文件 download\\没有.bin 失败！", 1,
       "No such file or directory: " + dir / "download/没有.bin\n"},
      {"empty.lst", "", "导入列表文件成功！", 0, ""},
      // A line the tool could have written no file under: the notice whole,
      // the line shown up to its NUL, and why.
      {"nul.lst", good + "download\\a"s + '\0' + "b.bin\r\n", "导入文件 download\\a 失败！", 1,
       "the line holds a NUL byte: nul.lst\n"},
      {"utf16nomark.lst", Utf16FileBytes(good16, false).substr(2), "导入文件 d 失败！", 1,
       "the line holds a NUL byte (the file looks like UTF-16 without a byte-order mark): utf16nomark.lst\n"},
      {"utf16benomark.lst", Utf16FileBytes(good16, true).substr(2), "导入文件  失败！", 1,
       "the line holds a NUL byte (the file looks like UTF-16 without a byte-order mark): utf16benomark.lst\n"},
      {"long.lst", good + std::string(1024, 'x') + "\r\n", "导入文件 " + std::string(1023, 'x') + " 失败！", 1,
       "the line is longer than 1023 bytes: long.lst\n"},
  };
  for (const Case& c : cases) {
    WriteFileBytes(dir / c.name, c.bytes);
    tk.PickFile(QString::fromStdString(dir / c.name));
    form->BtnInputClick(nullptr);
    ASSERT_EQ(tk.notices.back().toStdString(), c.notice);
    const Outcome run = Cli({"list", c.name}, dir.path());
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.out, WindowRows(*form, true)) << c.name;
    EXPECT_EQ(Said(run), c.notice + "\n" + c.cause) << c.name;
  }
  EXPECT_EQ(Said(Cli({"list", dir / "good.lst", "--dir", cliDir.path()})),
            "导入文件 download\\a.bin 失败！\nNo such file or directory: " + cliDir / "download/a.bin\n");
  EXPECT_EQ(Said(Cli({"list", dir / "none.lst"})), "打开列表文件失败！\nNo such file or directory: " + dir / "none.lst\n");
}

TEST_F(CliTest, ImportSaysWhyKeepsEachResultOneLineAndMakesItsDirectory) {
  WriteFileBytes(dir / "tone.wav", MonoWav(12000, 3000));
  WriteFileBytes(dir / "a\nb.wav", MonoWav(8000, 3000));
  WriteFileBytes(dir / "held.wav", MonoWav(8000, 3000));
  ASSERT_EQ(mkfifo((dir / "fifo.wav").c_str(), 0644), 0);
  std::filesystem::create_directory(dir / "blocked");
  WriteFileBytes(dir / "blocked/download", "a file where the folder should be");
  const int held = open((dir / "held.wav").c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  struct Case {
    std::string file, dir;
    int status;
    std::string out, said;
  } cases[] = {
      // A --dir that is not there yet is made, with its download/.
      {"tone.wav", "new/deeper", 0, "download\\tone.bin\t1536\t12000\t0.2\n",
       "tone.wav: 成功导入WAV文件！\ntone.wav: warning: 12000 Hz is stored under the rate code of 11025 Hz: the module "
       "will play it at 11025 Hz, slower and lower\n"},
      {"a\nb.wav", "new/deeper", 0, "$'download\\\\a\\nb.bin'\t1536\t8000\t0.3\n", "$'a\\nb.wav': 成功导入WAV文件！\n"},
      // Refused at once, not waited on.
      {"fifo.wav", "new", 1, "", "fifo.wav: 打开文件失败，请检查文件是否存在或正被使用！\nnot a regular file (a FIFO or a device): fifo.wav\n"},
      {"held.wav", "new", 1, "", "held.wav: 打开文件失败，请检查文件是否存在或正被使用！\nin use by another program: held.wav\n"},
      {"tone.wav", "blocked", 1, "",
       "tone.wav: 创建输出文件失败，请检查download子目录或磁盘空间！\nNot a directory: blocked/download/tone.bin\n"},
  };
  for (const Case& c : cases) {
    const Outcome run = Cli({"import", "-q", c.file, "--dir", c.dir}, dir.path());
    EXPECT_EQ(run.status, c.status) << c.file;
    EXPECT_EQ(run.out, c.out) << c.file;
    EXPECT_EQ(Said(run), c.said) << c.file;
  }
  close(held);
  EXPECT_TRUE(std::filesystem::exists(dir / "new/deeper/download/a\nb.bin"));
}

TEST_F(CliTest, ImportRefusesASecondFileOfTheSameOutputName) {
  std::filesystem::create_directories(dir / "A");
  std::filesystem::create_directories(dir / "B");
  WriteFileBytes(dir / "A/voice.wav", MonoWav(8000, 3000));
  WriteFileBytes(dir / "B/voice.wav", MonoWav(16000, 5000));
  WriteFileBytes(dir / "other.wav", MonoWav(8000, 3000));
  const Outcome run = Cli({"import", "-q", "A/voice.wav", "B/voice.wav", "other.wav"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "download\\voice.bin\t1536\t8000\t0.3\ndownload\\other.bin\t1536\t8000\t0.3\n");
  EXPECT_NE(run.err.find("B/voice.wav: 与A/voice.wav的输出文件download\\voice.bin同名，不能覆盖本次导入的文件！\n"),
            std::string::npos)
      << run.err;
  // The first one's sound is the one kept.
  ASSERT_EQ(Cli({"import", "-q", "--dir", cliDir.path(), dir / "A/voice.wav"}).status, 0);
  EXPECT_EQ(ReadFileBytes(dir / "download/voice.bin"), ReadFileBytes(cliDir / "download/voice.bin"));
}

// convert --list writes only over a list: a list that names one of the
// files to convert, the sound file the run makes of one, or any other file
// there that is not a list (audio named .lst, a folder) is refused before
// anything is made; a run that made nothing leaves the list there as it was.
TEST_F(CliTest, ConvertWritesItsListOnlyOverAList) {
  const std::string wav = MonoWav(16000, 1600);
  const std::string older = "download\\older.bin\r\n";
  const std::map<std::string, std::string> fixture = {
      {"a.mp3", wav}, {"b.mp3", wav}, {"g.wav", wav}, {"audio.lst", wav}, {"keep.lst", older}};
  const std::string usage = "Try 'orvel-cli convert --help'.\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string said;      // the start of standard error
    std::string keptList;  // what keep.lst holds after
  } cases[] = {
      // The list's name forgotten: "--list *.mp3".
      {{"--list", "a.mp3", "b.mp3"}, 2,
       "orvel-cli convert: --list a.mp3 is there and is not a list file: it would be written over\n" + usage, older},
      {{"g.wav", "--list", "g.wav"}, 2, "orvel-cli convert: --list g.wav is g.wav, one of the files to convert\n" + usage,
       older},
      {{"g.wav", "--list", "./download/g.bin"}, 2,
       "orvel-cli convert: --list ./download/g.bin is the sound file made of g.wav\n" + usage, older},
      {{"g.wav", "--list", "audio.lst"}, 2,
       "orvel-cli convert: --list audio.lst is there and is not a list file: it would be written over\n" + usage, older},
      {{"g.wav", "--list", "folder.lst"}, 2,
       "orvel-cli convert: --list folder.lst is there and is not a list file: it would be written over\n" + usage, older},
      {{"missing1.wav", "missing2.wav", "--list", "keep.lst"}, 1,
       "missing1.wav: 打开文件失败，请检查文件是否存在或正被使用！\n", older},
      {{"g.wav", "--list", "keep.lst"}, 0, "g.wav: 成功转换音频文件！\nkeep.lst: 创建列表文件成功！\n", "download\\g.bin\r\n"},
  };
  for (const Case& c : cases) {
    if (c.status != 2 && !kConvertBuilt) continue;
    SCOPED_TRACE(c.said);
    std::filesystem::remove_all(dir / "download");
    std::filesystem::create_directories(dir / "folder.lst");
    for (const auto& [name, bytes] : fixture) WriteFileBytes(dir / name, bytes);
    std::vector<std::string> args = {"convert", "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = Cli(args, dir.path());
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.rfind(c.said, 0), 0u) << run.err;
    if (c.status == 1) {
      EXPECT_NE(run.err.find("keep.lst: 创建列表文件失败！\nno sound was made\n"), std::string::npos) << run.err;
    }
    for (const auto& [name, bytes] : fixture)
      EXPECT_TRUE(ReadFileBytes(dir / name) == (name == "keep.lst" ? c.keptList : bytes)) << name << " is not as it was";
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.lst"));
    if (c.status == 2) {
      EXPECT_FALSE(std::filesystem::exists(dir / "download/g.bin"));
    }
  }
}

TEST_F(CliTest, ExportNamesAWavFileBesideItsSoundFile) {
  std::filesystem::create_directories(dir / "sub");
  const std::string sound = SoundFileBytes(1, 1);
  struct Case {
    std::string source, wav;
  } cases[] = {
      {"sub/ab", "sub/ab.wav"},
      {"q", "q.wav"},
      {"sub/VOICE.BIN", "sub/VOICE.wav"},
      {"sub/voice.bin", "sub/voice.wav"},
  };
  for (const Case& c : cases) {
    WriteFileBytes(dir / c.source, sound);
    const Outcome run = Cli({"export", "-q", c.source}, dir.path());
    EXPECT_EQ(run.status, 0) << c.source << run.err;
    EXPECT_EQ(ReadFileBytes(dir / c.wav).size(), 44u + 4 * 256) << c.source;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "subwav"));
  EXPECT_FALSE(std::filesystem::exists(dir / "wav"));
}

// Standard output on a full disk or a pipe whose reader has gone: the
// command still does all its work (import makes every file), says so once
// and exits with 1; a closed pipe does not kill it.
TEST_F(CliTest, AFailedWriteToStandardOutputIsAFailure) {
  WriteFileBytes(dir / "download/a.bin", SoundFileBytes(1, 1));
  WriteFileBytes(dir / "a.lst", "download\\a.bin\r\n");
  for (const char* name : {"b.wav", "c.wav"}) WriteFileBytes(dir / name, MonoWav(8000, 3000));
  const struct {
    OutTo out;
    std::string said;
  } outputs[] = {
      {OutTo::FullDisk, "orvel-cli: standard output: No space left on device\n"},
      {OutTo::ClosedPipe, "orvel-cli: standard output: Broken pipe\n"},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"list", "a.lst"}, {"list", "--json", "a.lst"}, {"import", "-q", "b.wav", "c.wav"}, {"--help"}};
  for (const auto& output : outputs) {
    for (const std::vector<std::string>& command : commands) {
      SCOPED_TRACE(command[0] + " " + output.said);
      for (const char* made : {"download/b.bin", "download/c.bin"}) std::filesystem::remove(dir / made);
      const Outcome run = CliRun(command, dir.path(), false, false, 0, output.out).Wait();
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_EQ(Count(run.err, output.said), 1u) << run.err;
      if (command[0] != "import") continue;
      for (const char* made : {"download/b.bin", "download/c.bin"})
        EXPECT_TRUE(std::filesystem::exists(dir / made)) << made;
    }
  }
}

TEST_F(CliTest, ExportWritesIntoTheDirectoryGiven) {
  WriteFileBytes(dir / "download/v.bin", SoundFileBytes(2, 3, 9));
  ASSERT_EQ(Cli({"export", "-q", "download/v.bin"}, dir.path()).status, 0);
  const Outcome run = Cli({"export", "-q", "download/v.bin", "--dir", "wavs/today"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Said(run), "download/v.bin: 转换WAV文件成功：wavs/today/v.wav\n");
  EXPECT_EQ(ReadFileBytes(dir / "wavs/today/v.wav"), ReadFileBytes(dir / "download/v.wav"));
}

TEST_F(CliTest, JsonGivesOneObjectPerFile) {
  WriteFileBytes(dir / "good.wav", MonoWav(8000, 3000));
  WriteFileBytes(dir / "cd.wav", MonoWav(22050, 3000));
  const Outcome import = Cli({"import", "--json", "good.wav", "cd.wav"}, dir.path());
  EXPECT_EQ(import.status, 1);
  std::vector<QJsonObject> objects = JsonLines(import.out);
  ASSERT_EQ(objects.size(), 2u) << import.out;
  EXPECT_EQ(objects[0]["file"].toString(), "good.wav");
  EXPECT_EQ(objects[0]["result"].toString(), "ok");
  EXPECT_EQ(objects[0]["path"].toString(), "download\\good.bin");
  EXPECT_EQ(objects[0]["bytes"].toInt(), 1536);
  EXPECT_EQ(objects[0]["rate"].toInt(), 8000);
  EXPECT_EQ(objects[0]["duration"].toString(), "0.3");
  EXPECT_EQ(objects[1]["result"].toString(), "failed");
  EXPECT_EQ(objects[1]["error"].toString(), "不支持的采样频率！");

  const Outcome exported = Cli({"export", "--json", "download/good.bin"}, dir.path());
  objects = JsonLines(exported.out);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0]["wav"].toString(), "download/good.wav");

  WriteFileBytes(dir / "set.lst", "download\\good.bin\r\ndownload\\gone.bin\r\n");
  const Outcome listed = Cli({"list", "--json", "set.lst"}, dir.path());
  EXPECT_EQ(listed.status, 1);
  objects = JsonLines(listed.out);
  ASSERT_EQ(objects.size(), 2u) << listed.out;
  EXPECT_EQ(objects[0]["number"].toInt(), 1);
  EXPECT_EQ(objects[0]["path"].toString(), "download\\good.bin");
  EXPECT_EQ(objects[1]["result"].toString(), "failed");
  EXPECT_EQ(objects[1]["path"].toString(), "download\\gone.bin");
  EXPECT_EQ(objects[1]["error"].toString(), "导入文件 download\\gone.bin 失败！");
}

// Every file's object holds error and cause, null where there is none of
// either, so that a script reads the same fields whether the file was made
// or refused.
TEST_F(CliTest, EveryFilesJsonObjectHoldsItsErrorAndCause) {
  WriteFileBytes(dir / "good.wav", MonoWav(8000, 3000));
  WriteFileBytes(dir / "cd.wav", MonoWav(22050, 3000));
  const std::string gone = std::string(std::strerror(ENOENT)) + ": ";
  struct Case {
    std::vector<std::string> args;
    std::string keys, error, cause;  // error and cause empty: null
  } cases[] = {
      {{"import", "good.wav"}, "file result path bytes rate duration warning error cause", "", ""},
      {{"import", "cd.wav"}, "file result error cause", "不支持的采样频率！", ""},
      {{"import", "gone.wav"}, "file result error cause", "打开文件失败，请检查文件是否存在或正被使用！", gone + "gone.wav"},
      {{"export", "download/good.bin"}, "file result wav error cause", "", ""},
      {{"export", "download/gone.bin"}, "file result error cause",
       "打开BIN文件失败，请检查该文件是否存在并且未被其他程序使用！", gone + "download/gone.bin"},
  };
  const std::regex key("\"([a-z_]+)\":");
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, {"--json", "-q"});
    const Outcome run = Cli(args, dir.path());
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + ": " + run.out);
    EXPECT_EQ(run.status, c.error.empty() ? 0 : 1);
    const std::vector<QJsonObject> objects = JsonLines(run.out);
    ASSERT_EQ(objects.size(), 1u);
    std::string keys;
    for (auto k = std::sregex_iterator(run.out.begin(), run.out.end(), key); k != std::sregex_iterator(); ++k)
      keys += (keys.empty() ? "" : " ") + (*k)[1].str();
    EXPECT_EQ(keys, c.keys);
    const QJsonObject& o = objects[0];
    EXPECT_EQ(o["result"].toString(), c.error.empty() ? "ok" : "failed");
    for (const auto& [name, value] : {std::pair{"error", c.error}, std::pair{"cause", c.cause}}) {
      if (value.empty())
        EXPECT_TRUE(o[name].isNull()) << name;
      else
        EXPECT_EQ(o[name].toString().toStdString(), value) << name;
    }
  }
}

// Names as the file system holds them, UTF-8 or not (a GBK name from an
// archive made on Chinese Windows), with control characters, quotes or
// backslashes: every --json line of every command parses, on success and
// on failure, and such a name is given with U+FFFD where its bytes are not
// UTF-8.
TEST_F(CliTest, JsonLinesParseWhateverBytesANameHolds) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const struct {
    std::string name, json;
    std::string gone;  // the missing file as its cause names it; empty: the name makes no row
  } names[] = {
      {"gbk\xD6\xD0\xCE\xC4", "gbk" + r + r + r + r, "gonegbk" + r + r + r + r + ".bin"},
      {"cut\xE4\xB8", "cut" + r, "gonecut" + r + ".bin"},
      {"tab\tquote\"", "tab\tquote\"", "$'gonetab\\tquote\".bin'"},  // one line, as every cause
      {"中文", "中文", "gone中文.bin"},
      {"ctl\x01\x1B\x7F", "ctl\x01\x1B\x7F", "$'gonectl\\x01\\x1B\\x7F.bin'"},
      // A "\" parts a row's folders, as in the window's list: import refuses it.
      {"back\\slash", "back\\slash", ""},
  };
  WriteFileBytes(dir / "a.bin", SoundFileBytes(1, 3, 1));
  for (const auto& n : names) {
    SCOPED_TRACE(n.json);
    WriteFileBytes(dir / (n.name + ".wav"), MonoWav(8000, 3000));
    // Shown quotes such a name in a text line, and convert refuses it.
    const bool controls = std::any_of(n.name.begin(), n.name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
    if (!n.gone.empty()) {
      const Outcome import = Cli({"import", "--json", n.name + ".wav"}, dir.path());
      EXPECT_EQ(import.status, 0) << import.err;
      const Outcome exported = Cli({"export", "--json", "download/" + n.name + ".bin", "gone" + n.name + ".bin"}, dir.path());
      EXPECT_EQ(exported.status, 1);
      const Outcome planned = Cli({"plan", "--json", "download/" + n.name + ".bin"}, dir.path());
      EXPECT_EQ(planned.status, 0) << planned.err;
      std::vector<QJsonObject> objects = JsonLines(import.out + exported.out + planned.out);
      ASSERT_EQ(objects.size(), 5u) << import.out << exported.out << planned.out;
      EXPECT_EQ(objects[0]["file"].toString().toStdString(), n.json + ".wav");
      EXPECT_EQ(objects[0]["path"].toString().toStdString(), "download\\" + n.json + ".bin");
      EXPECT_EQ(objects[1]["wav"].toString().toStdString(), "download/" + n.json + ".wav");
      EXPECT_EQ(objects[2]["cause"].toString().toStdString(), "No such file or directory: " + n.gone);
      EXPECT_EQ(objects[3]["path"].toString().toStdString(), "download/" + n.json + ".bin");
      EXPECT_EQ(objects[4]["total_pages"].toInt(), 16 + 6);
      // A list file not in UTF-8 is read as GB18030, so only a UTF-8 name
      // reaches a list's row as it is.
      if (n.json == n.name) {
        WriteFileBytes(dir / "set.lst", "download\\" + n.name + ".bin\r\n");
        const Outcome listed = Cli({"list", "--json", "set.lst"}, dir.path());
        EXPECT_EQ(listed.status, 0) << listed.err;
        objects = JsonLines(listed.out);
        ASSERT_EQ(objects.size(), 1u) << listed.out;
        EXPECT_EQ(objects[0]["path"].toString().toStdString(), "download\\" + n.json + ".bin");
      }
      if (kConvertBuilt && !controls) {
        const Outcome converted = Cli({"convert", "--json", n.name + ".wav"}, dir.path());
        EXPECT_EQ(converted.status, 0) << converted.err;
        objects = JsonLines(converted.out);
        ASSERT_EQ(objects.size(), 1u) << converted.out;
        EXPECT_EQ(objects[0]["file"].toString().toStdString(), n.json + ".wav");
      }
      // Text results keep the name's own bytes.
      if (!controls) {
        const Outcome text = Cli({"plan", "download/" + n.name + ".bin"}, dir.path());
        EXPECT_EQ(text.out.rfind("download/" + n.name + ".bin\t", 0), 0u) << text.out;
      }
    }
    // Each command's failure: one object whose file, path or port holds the name.
    const std::string port = dir / ("port" + n.name);
    std::vector<std::vector<std::string>> failures = {
        {"import", "gone" + n.name + ".wav"},
        {"export", "gone" + n.name + ".bin"},
        {"list", "gone" + n.name + ".lst"},
        {"plan", "gone" + n.name + ".bin"},
        {"test", "--port", port},
        {"download", "--port", port, "a.bin"},
        {"upload", "--port", port, "--dir", cliDir.path()},
    };
    if (n.gone.empty()) failures.push_back({"import", n.name + ".wav"});
    if (kConvertBuilt) failures.push_back({"convert", (controls ? "" : "gone") + n.name + ".wav"});
    for (std::vector<std::string> args : failures) {
      SCOPED_TRACE(args[0]);
      args.insert(args.begin() + 1, {"--json", "-q"});
      const Outcome run = Cli(args, dir.path());
      EXPECT_EQ(run.status, 1) << run.err;
      const std::vector<QJsonObject> objects = JsonLines(run.out);
      ASSERT_EQ(objects.size(), 1u) << run.out;
      const QJsonObject& o = objects[0];
      EXPECT_EQ(o["result"].toString(), "failed");
      std::string named;
      for (const char* key : {"file", "path", "port"}) named += o[key].toString().toStdString() + "\n";
      EXPECT_NE(named.find(n.json), std::string::npos) << run.out;
    }
  }
}

TEST_F(CliTest, ProgressIsALineAtEachTenthOrABarOnATerminal) {
  // 3 x 65536 audio bytes: three steps on the way, the bar's maximum 4.
  WriteFileBytes(dir / "p.wav", MonoWav(16000, 3 * 32768));
  const Outcome log = Cli({"import", "p.wav"}, dir.path());
  const std::string stamp = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d p\\.wav 导入进度： ";
  EXPECT_TRUE(std::regex_match(log.err, std::regex(stamp + "25% 1/4\n" + stamp + "50% 2/4\n" + stamp + "75% 3/4\n" + stamp +
                                                   "100% 4/4\np\\.wav: 成功导入WAV文件！\n"
                                                   "orvel-cli import: 1 file ok, \\d+\\.\\d s\n")))
      << log.err;

  // On a terminal the row that follows the bar starts a line of its own.
  const Outcome bar = CliRun({"import", "p.wav"}, dir.path(), true, true).Wait();
  EXPECT_EQ(bar.status, 0);
  EXPECT_EQ(bar.err.find("\r导入进度： [......"), 0u) << bar.err;
  EXPECT_NE(bar.err.find("\r导入进度： [" + std::string(30, '#') + "] 4/4\r\ndownload\\p.bin\t49152\t16000\t6.1\r\n"
                         "p.wav: 成功导入WAV文件！\r\norvel-cli import: 1 file ok, "),
            std::string::npos)
      << bar.err;

  EXPECT_EQ(Said(Cli({"import", "--quiet", "p.wav"}, dir.path())), "p.wav: 成功导入WAV文件！\n");
}

// plan: each sound's pages and duration, the total with the directory, and
// that total against every model; the exit status answers for --model.
TEST_F(CliTest, PlanWeighsASetAgainstEveryModel) {
  std::filesystem::create_directory(cliDir / "download");
  WriteFileBytes(cliDir / "download/hello.bin", SoundFileBytes(3, 1000));
  WriteFileBytes(cliDir / "download/bye.bin", SoundFileBytes(1, 1100));
  WriteFileBytes(cliDir / "set.lst", "download\\hello.bin\r\ndownload\\bye.bin\r\n");
  const std::string table =
      "download\\hello.bin\t1000\t32.0\n"
      "download\\bye.bin\t1100\t70.4\n"
      "合计\t2116\t102.4\n"
      "ORVEL(04)-04Mb\t2048\t103.3%\t容纳不下\n"
      "ORVEL(08)-08Mb\t4096\t51.7%\t可容纳\n"
      "ORVEL(16)-16Mb\t8192\t25.8%\t可容纳\n"
      "ORVEL(32)-32Mb\t16384\t12.9%\t可容纳\n"
      "ORVEL(64)-64Mb\t32768\t6.5%\t可容纳\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string notice;
  } cases[] = {
      {{"set.lst"}, 0, ""},
      {{"--model", "4", "set.lst"}, 1, "超出了所选产品型号ORVEL(04)-04Mb的存储容量，还差68页！\n"},
      {{"--model", "8", "set.lst"}, 0, "ORVEL(08)-08Mb可容纳全部声音，还剩1980页。\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"plan"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = Cli(args, cliDir.path());
    EXPECT_EQ(run.status, c.status) << c.notice;
    EXPECT_EQ(run.out, table);
    EXPECT_EQ(Said(run), c.notice);
  }
  // Sound files given by path, one the download would refuse.
  WriteFileBytes(cliDir / "odd.bin", SoundFileBytes(3, 1) + "x");
  const Outcome refused = Cli({"plan", cliDir / "download/hello.bin", cliDir / "odd.bin"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(Said(refused), cliDir / "odd.bin" + " 不是有效的音频文件！\n");
  // On a terminal each model gets a bar.
  const auto shown = sound_fixture::RunTool("cd " + cliDir.path() + " && script -qec '" + CliProgram() + " plan set.lst' /dev/null");
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->find("ORVEL(08)-08Mb [################..............] 51.7% 2116/4096页 可容纳"), std::string::npos)
      << *shown;
  EXPECT_NE(shown->find("ORVEL(04)-04Mb [##############################]+ 103.3% 2116/2048页 容纳不下"), std::string::npos);
}

// A set the download would refuse: plan names every sound it cannot use, in
// its JSON too, gives no total that would not be the set's, and ends with
// its summary like every run.
TEST_F(CliTest, PlanNamesEveryBadSoundAndEndsWithItsSummary) {
  std::filesystem::create_directory(cliDir / "download");
  WriteFileBytes(cliDir / "download/hello.bin", SoundFileBytes(3, 1000));
  WriteFileBytes(cliDir / "download/odd.bin", SoundFileBytes(3, 1) + "x");
  WriteFileBytes(cliDir / "set.lst", "download\\gone.bin\r\ndownload\\hello.bin\r\ndownload\\odd.bin\r\n");
  WriteFileBytes(cliDir / "nul.lst", "download\\a"s + '\0' + "b.bin\r\ndownload\\hello.bin\r\n");
  std::string many;
  for (int i = 0; i <= kSoundRowLimit; ++i) many += "download\\hello.bin\r\n";
  WriteFileBytes(cliDir / "many.lst", many);
  const std::string limit = "数量限制，不能继续导入文件！";
  const std::string hello = "download/hello.bin|ok|null|-";
  std::vector<std::string> tooManyFiles(kSoundRowLimit + 1, "download/hello.bin");
  std::vector<std::string> limitRows(kSoundRowLimit, "download\\hello.bin|ok|null|-");
  limitRows.push_back("many.lst|failed|" + limit + "|null");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> objects;  // key|result|error|cause of each, in order
    std::string said, summary;
  } cases[] = {
      {"sound files",
       {"download/gone.bin", "download/hello.bin", "download/odd.bin"},
       {"download/gone.bin|failed|打开文件 download/gone.bin 失败！|No such file or directory: download/gone.bin", hello,
        "download/odd.bin|failed|download/odd.bin 不是有效的音频文件！|null"},
       "打开文件 download/gone.bin 失败！\nNo such file or directory: download/gone.bin\n"
       "download/odd.bin 不是有效的音频文件！\n",
       "1 of 3 files ok, 2 failed"},
      {"a list",
       {"set.lst"},
       {"download\\gone.bin|failed|导入文件 download\\gone.bin 失败！|No such file or directory: " +
            cliDir / "download/gone.bin",
        "download\\hello.bin|ok|null|-", "download\\odd.bin|failed|download\\odd.bin 不是有效的音频文件！|null"},
       "导入文件 download\\gone.bin 失败！\nNo such file or directory: " + cliDir / "download/gone.bin\n" +
           "download\\odd.bin 不是有效的音频文件！\n",
       "1 of 3 files ok, 2 failed"},
      {"a list with a NUL in a line",
       {"nul.lst"},
       {"download\\a"s + '\0' + "b.bin|failed|导入文件 download\\a 失败！|the line holds a NUL byte: nul.lst",
        "download\\hello.bin|ok|null|-"},
       "导入文件 download\\a 失败！\nthe line holds a NUL byte: nul.lst\n",
       "1 of 2 files ok, 1 failed"},
      {"a list longer than the module's directory", {"many.lst"}, limitRows, limit + "\n", "254 of 255 files ok, 1 failed"},
      {"no list", {"none.lst"}, {"none.lst|failed|打开列表文件失败！|No such file or directory: none.lst"},
       "打开列表文件失败！\nNo such file or directory: none.lst\n", "0 of 1 file ok, 1 failed"},
      {"more files than the module's directory", tooManyFiles,
       std::vector<std::string>(kSoundRowLimit + 1, "download/hello.bin|failed|" + limit + "|null"), limit + "\n",
       "0 of 255 files ok, 255 failed"},
  };
  const auto brief = [](const QJsonObject& o) {
    const auto text = [&](const char* key) {
      return !o.contains(key) ? std::string("-") : o[key].isNull() ? std::string("null") : o[key].toString().toStdString();
    };
    return (o.contains("path") ? text("path") : text("file")) + "|" + text("result") + "|" + text("error") + "|" +
           text("cause");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"plan", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = Cli(args, cliDir.path());
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> objects;
    for (const QJsonObject& o : JsonLines(run.out)) objects.push_back(brief(o));
    EXPECT_EQ(objects, c.objects);
    EXPECT_EQ(Said(run), c.said);
    EXPECT_NE(run.err.find("orvel-cli plan: " + c.summary + ", "), std::string::npos) << run.err;
    // Without --json the sounds that can be weighed are listed, with no total.
    args.erase(args.begin() + 1);
    const Outcome text = Cli(args, cliDir.path());
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out.find("合计"), std::string::npos) << text.out;
    EXPECT_EQ(Said(text), c.said);
  }
}

TEST_F(CliTest, UsageErrorsExitWithTwoAndHelpWithNothing) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string said;  // found on standard error, or on standard output for help
  } cases[] = {
      {{}, 2, "usage: orvel-cli COMMAND"},
      {{"frobnicate"}, 2, "orvel-cli: unknown command frobnicate"},
      {{"import"}, 2, "orvel-cli import: no WAV file given"},
      {{"import", "--level", "3", "a.wav"}, 2, "orvel-cli import: unknown option --level"},
      {{"import", "a.wav", "--dir"}, 2, "orvel-cli import: --dir needs a value"},
      {{"import", "--quality", "good", "a.wav"}, 2, "orvel-cli import: --quality takes standard or best, not good"},
      {{"import", "--search-width", "8", "a.wav"}, 2, "orvel-cli import: --search-width goes with --quality best"},
      {{"import", "--quality=best", "--search-width=0", "a.wav"}, 2, "--search-width takes a whole number from 1 to 256, not 0"},
      {{"import", "--quality=best", "--search-width=257", "a.wav"}, 2, "from 1 to 256, not 257"},
      {{"import", "--quality=best", "--search-width=8x", "a.wav"}, 2, "from 1 to 256, not 8x"},
      {{"list", "a.lst", "b.lst"}, 2, "orvel-cli list: give exactly one list file"},
      {{"test"}, 2, "orvel-cli test: --port is needed"},
      {{"download", "--port", "COM1", "--baud", "9600", "a.bin"}, 2, "--baud takes 57600, 115200, 230400 or 460800"},
      {{"download", "--port", "COM1", "--model", "2", "a.bin"}, 2, "--model takes 4, 8, 16, 32 or 64"},
      {{"download", "--port", "COM1", "a.lst", "b.bin"}, 2, "a list file goes alone"},
      {{"download", "--port", "COM1"}, 2, "no list file or sound file given"},
      {{"plan", "a.bin", "B.LST"}, 2, "orvel-cli plan: a list file goes alone"},
      {{"plan"}, 2, "orvel-cli plan: no list file or sound file given"},
      {{"station", "--port", "COM1", "a.bin", "b.lst"}, 2, "orvel-cli station: a list file goes alone"},
      {{"station", "--port", "COM1"}, 2, "orvel-cli station: no list file or sound file given"},
      {{"upload", "--port", "COM1", "extra"}, 2, "unexpected argument extra"},
      {{"import", "--dir", "a", "--dir=b", "a.wav"}, 2, "orvel-cli import: --dir given twice"},
      {{"convert", "--rate", "8000", "--fit", "a.wav"}, 2, "orvel-cli convert: --rate and --fit cannot be given together"},
      {{"upload", "--port", "COM1", "--ports", "COM1,COM2"}, 2, "orvel-cli upload: unknown option --ports"},
      {{"help", "frobnicate"}, 2, "orvel-cli: unknown command frobnicate"},
      {{"import", "--quiet=x", "a.wav"}, 2, "orvel-cli import: --quiet takes no value"},
      {{"import", "a.wav", "--json=false"}, 2, "orvel-cli import: --json takes no value"},
      {{"import", "--json=true", "a.wav"}, 2, "orvel-cli import: --json takes no value"},
      {{"import", "--json=", "a.wav"}, 2, "orvel-cli import: --json takes no value"},
      {{"import", "a.wav", "--quiet=true"}, 2, "orvel-cli import: --quiet takes no value"},
      // An empty "=" value is no value, wherever the option stands: the next
      // argument is never taken for it.
      {{"import", "--dir=", "--json", "a.wav"}, 2, "orvel-cli import: --dir needs a value"},
      {{"import", "--dir=", "a.wav", "b.wav"}, 2, "orvel-cli import: --dir needs a value"},
      {{"upload", "--port=", "--json"}, 2, "orvel-cli upload: --port needs a value"},
      {{"convert", "--list=", "a.mp3", "b.mp3"}, 2, "orvel-cli convert: --list needs a value"},
      {{"station", "a.bin", "--port", "COM1", "--count", "0"}, 2, "orvel-cli station: --count takes a whole number from 1"},
      // One command a run: a command's name later on is a file, and nothing
      // but the command comes first.
      {{"import", "a.wav", "plan", "b.wav"}, 1, "plan: 打开文件失败"},
      {{"--dir", "x", "import", "a.wav"}, 2, "orvel-cli: unknown command --dir"},
      {{"help", "import", "-h"}, 0, "usage: orvel-cli import"},
      // After "--" a name that looks like an option is a file.
      {{"import", "a.wav", "--", "--quiet.wav"}, 1, "--quiet.wav: 打开文件失败"},
      {{"--help"}, 0, "  download  write sound files into the module"},
      {{"help", "upload"}, 0, "usage: orvel-cli upload --port PORT"},
  };
  for (const char* command : {"import", "export", "list", "test", "download", "upload"}) {
    const Outcome help = Cli({command, "--help"});
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_EQ(help.out.rfind(std::string("usage: orvel-cli ") + command, 0), 0u) << command;
  }
  for (const Case& c : cases) {
    const Outcome run = Cli(c.args, dir.path());
    EXPECT_EQ(run.status, c.status) << c.said;
    EXPECT_NE((c.status == 0 ? run.out : run.err).find(c.said), std::string::npos) << run.err;
  }
}

// A run whose standard error is a pipe already full when it starts, read
// only once the signal has been sent: the conversion blocks at its first
// progress line (a tenth of the way), however fast it is, and cannot finish
// before the signal. Its unfinished output shows up beforehand.
// With room, the pipe takes that many bytes of standard error first, all
// within its one page (the output of the files before the one to stop);
// the signal waits for the temporary of target (a name in outputFolder)
// when one is given, any temporary otherwise.
struct StoppedRun {
  int status = 0;  // as waitpid gives it
  std::string out, err;
  std::vector<std::string> during;  // the output folder's names while it ran
};

StoppedRun StopMidConversion(const std::vector<std::string>& args, const std::string& cwd,
                             const std::string& outputFolder, int signal, std::size_t room = 0,
                             const std::string& target = {}) {
  StoppedRun r;
  TempDir files;
  const std::string outPath = files / "out";
  int pipeEnds[2];
  EXPECT_EQ(pipe(pipeEnds), 0);
  const int size = fcntl(pipeEnds[0], F_SETPIPE_SZ, 4096);
  const std::size_t page = size > 0 ? static_cast<std::size_t>(size) : SIZE_MAX;
  fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
  std::size_t filler = 0;
  for (ssize_t n; filler + room < page && (n = write(pipeEnds[1], "-", 1)) == 1;) ++filler;
  fcntl(pipeEnds[1], F_SETFL, 0);
  const std::string program = CliProgram();
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(pipeEnds[1], 2);
    close(pipeEnds[0]);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  const auto unfinished = [&] {
    r.during.clear();
    for (const auto& e : std::filesystem::directory_iterator(outputFolder)) r.during.push_back(e.path().filename());
    return std::any_of(r.during.begin(), r.during.end(), [&](const std::string& name) {
      return name.find(".tmp-") != std::string::npos && (target.empty() || name.rfind("." + target + ".", 0) == 0);
    });
  };
  while (!unfinished() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(unfinished()) << "no unfinished output showed up";
  kill(pid, signal);
  char buf[4096];
  for (ssize_t n; (n = read(pipeEnds[0], buf, sizeof buf)) > 0;) r.err.append(buf, static_cast<std::size_t>(n));
  close(pipeEnds[0]);
  waitpid(pid, &r.status, 0);
  r.err.erase(0, filler);
  r.out = ReadFileBytes(outPath);
  return r;
}

TEST_F(CliTest, ASignalMidConversionLeavesTheOldFileAndNoTemporary) {
  WriteFileBytes(dir / "voice.wav", Riff(Fmt(1, 1, 16000, 2) + Chunk("data", std::string(64 * 65536, '\x11'))));
  WriteFileBytes(dir / "long.bin", SoundFileBytes(3, 64 * 16384 / 256));
  const std::string oldSound = SoundFileBytes(1, 2), oldWav = "an earlier export";
  std::filesystem::create_directory(dir / "download");
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    WriteFileBytes(dir / "download/voice.bin", oldSound);
    WriteFileBytes(dir / "long.wav", oldWav);
    struct Run {
      std::vector<std::string> args;
      std::string folder, notice, target, old;
    } runs[] = {
        {{"import", "voice.wav"}, dir / "download", "voice.wav: 用户强制终止，导入失败！\n", dir / "download/voice.bin", oldSound},
        {{"export", "long.bin"}, dir.path(), "long.bin: 用户强制终止，转换失败！\n", dir / "long.wav", oldWav},
        {{"convert", "voice.wav"}, dir / "download", "voice.wav: 用户强制终止，转换失败！\n", dir / "download/voice.bin",
         oldSound},
    };
    for (const Run& run : runs) {
      const StoppedRun stopped = StopMidConversion(run.args, dir.path(), run.folder, signal);
      EXPECT_TRUE(WIFSIGNALED(stopped.status) && WTERMSIG(stopped.status) == signal) << stopped.status;
      EXPECT_FALSE(WCOREDUMP(stopped.status));
      EXPECT_EQ(Count(stopped.err, "用户强制终止"), 1u) << stopped.err;
      EXPECT_NE(stopped.err.find(run.notice), std::string::npos) << stopped.err;
      EXPECT_EQ(stopped.out, "");
      EXPECT_EQ(ReadFileBytes(run.target), run.old);
      for (const std::string& name : NamesIn(run.folder)) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    }
  }
}

// A stop signal in the fortieth file of one import: the safe writes of the
// thirty-nine before it, each committed, leave the one under way removable.
// The signal lands while the last file is written: its standard error has
// room for just what the files before it say (as a run of those alone
// shows), so it blocks at its own first progress line.
TEST_F(CliTest, ASignalInTheFortiethFileOfAnImportLeavesItsOldFileAndNoTemporary) {
  std::vector<std::string> earlier;
  for (int i = 1; i < 40; ++i) {
    const std::string name = (i < 10 ? "n0" : "n") + std::to_string(i) + ".wav";
    WriteFileBytes(dir / name, MonoWav(8000, 500 + 10 * i));
    earlier.push_back(name);
  }
  WriteFileBytes(dir / "n40.wav", MonoWav(8000, 4 * 32768));  // four progress steps
  std::vector<std::string> args = {"import"};
  args.insert(args.end(), earlier.begin(), earlier.end());
  const Outcome before = Cli(args, dir.path());
  ASSERT_EQ(before.status, 0) << before.err;
  const std::size_t room = Said(before).size();
  ASSERT_LT(room, 4096u) << "what the earlier files say must fit one pipe page";
  std::map<std::string, std::string> sounds;
  for (const std::string& name : NamesIn(dir / "download")) sounds[name] = ReadFileBytes(dir / ("download/" + name));
  const std::string oldSound = SoundFileBytes(1, 2);
  sounds["n40.bin"] = oldSound;
  WriteFileBytes(dir / "download/n40.bin", oldSound);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : sounds) names.push_back(name);

  args.push_back("n40.wav");
  const StoppedRun stopped = StopMidConversion(args, dir.path(), dir / "download", SIGINT, room, "n40.bin");
  EXPECT_TRUE(WIFSIGNALED(stopped.status) && WTERMSIG(stopped.status) == SIGINT) << stopped.status;
  EXPECT_EQ(stopped.out, before.out) << "every earlier file was made";
  EXPECT_EQ(Count(stopped.err, "用户强制终止"), 1u) << stopped.err;
  EXPECT_NE(stopped.err.find("n40.wav: 用户强制终止，导入失败！\n"), std::string::npos) << stopped.err;
  EXPECT_EQ(NamesIn(dir / "download"), names);
  for (const auto& [name, bytes] : sounds) EXPECT_EQ(ReadFileBytes(dir / ("download/" + name)), bytes) << name;
}

// A module answering at baud, changed further by more.
SimOptions Module(int baud, const std::function<void(SimOptions&)>& more = {}) {
  SimOptions o;
  o.baud = baud;
  if (more) more(o);
  return o;
}

// The link commands against the module stand-in, in this process, on a
// pseudo-terminal that orvel-cli opens by the path of its link.
class CliLinkTest : public CliTest {
 protected:
  void TearDown() override {
    CliTest::TearDown();
    sim.reset();
    unsetenv("ORVEL_COM1");
    unsetenv("ORVEL_COM16");
  }

  void StartModule(SimOptions o) {
    o.linkPath = port;
    sim = std::make_unique<ModuleSim>(o);
    ASSERT_TRUE(sim->Start());
  }

  // Sound files under download/ in both AppDirs, and a list of them.
  void ThreeSounds() {
    const std::string sounds[] = {SoundFileBytes(1, 3, 1), SoundFileBytes(3, 0, 2), SoundFileBytes(2, 5, 3)};
    std::string list;
    for (int i = 0; i < 3; ++i) {
      const std::string name = "s" + std::to_string(i) + ".bin";
      WriteFileBytes(dir / ("download/" + name), sounds[i]);
      form->AddSoundRow(QString::fromStdString("download\\" + name), static_cast<qint64>(sounds[i].size()) - 16, 8000);
      list += "download\\" + name + "\r\n";
    }
    WriteFileBytes(dir / "three.lst", list);
  }

  std::string port = dir / "module";
  std::unique_ptr<ModuleSim> sim;
};

TEST_F(CliLinkTest, TestFindsTheRateAndSizeOrSaysWhy) {
  const std::string missing = dir / "no-such-port";
  const std::string plain = dir / "plain";
  WriteFileBytes(plain, "not a port");
  struct Case {
    std::string name;
    SimOptions module;
    std::string portArg;
    int status;
    std::string out, said;
    bool hold = false;  // this process holds the port meanwhile
  } cases[] = {
      {"8 Mbit at 230400", Module(230400, [](SimOptions& o) { o.capacityCode = 3; }), port, 0, "230400\t8\n",
       "通信测试成功，模块存储容量：8Mb，可以进行下载！\n"},
      {"no model has 128 Mbit", Module(57600, [](SimOptions& o) { o.replyByte = 0xA7; }), port, 1, "57600\t128\n",
       "通信测试成功，模块存储容量：128Mb，可以进行下载！\n请先选择产品型号！\n" + port +
           ": the module holds 128 Mbit, which no model has: download cannot use it\n"},
      {"silent module", Module(115200, [](SimOptions& o) { o.silent = true; }), port, 1, "",
       "通信测试失败，请检查串口连接是否正常或模块是否下载模式？\n" + port +
           ": no answer to the probe at 57600, 115200, 230400 or 460800 baud\n"},
      {"missing device", Module(115200), missing, 1, "", missing + kPortFailed + "\n" + missing + ": no such device\n"},
      {"COM16 names a missing device", Module(115200), "COM16", 1, "",
       "COM16" + kPortFailed + "\nCOM16 → " + missing + ": no such device\n"},
      {"a file", Module(115200), plain, 1, "", plain + kPortFailed + "\n" + plain + ": not a serial device\n"},
      {"held by another program", Module(115200), port, 1, "",
       port + kPortFailed + "\n" + port + ": held by cli_test (pid " + std::to_string(getpid()) + ")\n", true},
      {"COM1 named by ORVEL_COM1", Module(115200), "COM1", 0, "115200\t4\n", "通信测试成功，模块存储容量：4Mb，可以进行下载！\n"},
      {"com1 is COM1", Module(115200), "com1", 0, "115200\t4\n", "通信测试成功，模块存储容量：4Mb，可以进行下载！\n"},
  };
  setenv("ORVEL_COM1", port.c_str(), 1);
  setenv("ORVEL_COM16", missing.c_str(), 1);
  for (const Case& c : cases) {
    StartModule(c.module);
    int held = -1;
    if (c.hold) {
      held = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    }
    const Outcome run = Cli({"test", "--port", c.portArg}, dir.path());
    const Outcome json = Cli({"test", "--json", "--port", c.portArg}, dir.path());
    if (held >= 0) close(held);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(Said(run), c.said) << c.name;
    // The JSON object tells the same: ok, or failed with the notice and
    // cause said last.
    EXPECT_EQ(json.status, c.status) << c.name;
    const std::vector<QJsonObject> objects = JsonLines(json.out);
    ASSERT_EQ(objects.size(), 1u) << c.name;
    const std::vector<std::string> said = SplitLines(c.said);
    EXPECT_EQ(objects[0]["result"].toString(), c.status == 0 ? "ok" : "failed") << c.name;
    EXPECT_EQ(objects[0]["error"].toString().toStdString(), c.status == 0 ? "" : said[said.size() - 2]) << c.name;
    EXPECT_EQ(objects[0]["cause"].toString().toStdString(), c.status == 0 ? "" : said.back()) << c.name;
    sim.reset();
  }
  // A device of group dialout, and a user outside it.
  StartModule(Module(115200));
  const std::string device = sim->DevicePath();
  ASSERT_EQ(chown(device.c_str(), 0, 20), 0);
  ASSERT_EQ(chmod(device.c_str(), 0660), 0);
  const Outcome denied = CliRun({"test", "--port", device}, "", false, false, 65534).Wait();
  EXPECT_EQ(Said(denied), device + kPortFailed + "\n" + device + ": permission denied: join the dialout group\n");
  sim.reset();
  // A file of that name makes "com1" the file, and the device tried is named.
  WriteFileBytes(dir / "com1", "");
  EXPECT_EQ(Said(Cli({"test", "--port", "com1"}, dir.path())), "com1" + kPortFailed + "\ncom1 → ./com1: not a serial device\n");
}

TEST_F(CliLinkTest, TestOnSeveralPortsPrintsATableAndJson) {
  StartModule(Module(115200));
  const std::string missing = dir / "no-such-port";
  const Outcome table = Cli({"test", "--ports", port + "," + missing});
  EXPECT_EQ(table.status, 1);
  const std::vector<std::string> rows = SplitLines(table.out);
  ASSERT_EQ(rows.size(), 3u) << table.out;
  EXPECT_TRUE(std::regex_match(rows[0], std::regex("port +result +baud +Mbit +model +error"))) << rows[0];
  EXPECT_TRUE(std::regex_match(rows[1], std::regex(".*/module +ok +115200 +4 +ORVEL\\(04\\)-04Mb"))) << rows[1];
  EXPECT_TRUE(std::regex_match(rows[2], std::regex(".*/no-such-port +FAILED +- +- +- +.*串口不存在、被占用或无法使用！"))) << rows[2];
  EXPECT_NE(table.err.find(missing + ": " + missing + kPortFailed + "\n"), std::string::npos) << table.err;

  const Outcome json = Cli({"test", "--json", "--port", port, "--port", missing});
  EXPECT_EQ(json.status, 1);
  const std::vector<QJsonObject> objects = JsonLines(json.out);
  ASSERT_EQ(objects.size(), 2u) << json.out;
  EXPECT_EQ(objects[0]["port"].toString().toStdString(), port);
  EXPECT_EQ(objects[0]["result"].toString(), "ok");
  EXPECT_EQ(objects[0]["baud"].toInt(), 115200);
  EXPECT_EQ(objects[0]["mbit"].toInt(), 4);
  EXPECT_EQ(objects[0]["model"].toString(), "ORVEL(04)-04Mb");
  EXPECT_TRUE(objects[0]["error"].isNull());
  EXPECT_EQ(objects[1]["result"].toString(), "failed");
  EXPECT_TRUE(objects[1]["baud"].isNull());
  EXPECT_EQ(objects[1]["error"].toString().toStdString(), missing + kPortFailed);
  EXPECT_EQ(objects[1]["cause"].toString().toStdString(), missing + ": no such device");
}

// A module whose size no model has answers the link test, yet no download
// can use it: its port is failed in the table and in the JSON wherever it
// stands among the ports, and the modules beside it keep their own results.
TEST_F(CliLinkTest, TestOnSeveralPortsFailsEveryModuleNoModelHas) {
  const std::string noModel = "请先选择产品型号！";
  struct Attached {
    std::string name;
    SimOptions options;
    int baud, mbit;
    std::string model;  // empty: no model has that size
    std::string cell;   // the model's cell as a pattern
  };
  const Attached four{"four", Module(115200), 115200, 4, "ORVEL(04)-04Mb", "ORVEL\\(04\\)-04Mb"};
  const Attached eight{"eight", Module(460800, [](SimOptions& o) { o.capacityCode = 3; }), 460800, 8, "ORVEL(08)-08Mb",
                       "ORVEL\\(08\\)-08Mb"};
  const Attached one{"one", Module(57600, [](SimOptions& o) { o.replyByte = 0xA0; }), 57600, 1, "", "-"};
  const Attached huge{"huge", Module(230400, [](SimOptions& o) { o.replyByte = 0xA7; }), 230400, 128, "", "-"};
  const std::vector<std::vector<const Attached*>> orders = {
      {&one, &four}, {&four, &one}, {&four, &huge, &eight, &one}, {&eight, &four}};
  for (const std::vector<const Attached*>& order : orders) {
    std::string names;
    std::vector<std::unique_ptr<ModuleSim>> modules;
    std::vector<std::string> args = {"test"};
    std::size_t failed = 0;
    for (const Attached* m : order) {
      names += m->name + " ";
      SimOptions o = m->options;
      o.linkPath = dir / m->name;
      modules.push_back(std::make_unique<ModuleSim>(o));
      ASSERT_TRUE(modules.back()->Start());
      args.insert(args.end(), {"--port", o.linkPath});
      failed += m->model.empty();
    }
    SCOPED_TRACE(names);
    const Outcome table = Cli(args);
    args.push_back("--json");
    const Outcome json = Cli(args);
    EXPECT_EQ(table.status, failed ? 1 : 0);
    EXPECT_EQ(json.status, failed ? 1 : 0);
    const std::vector<std::string> rows = SplitLines(table.out);
    const std::vector<QJsonObject> objects = JsonLines(json.out);
    ASSERT_EQ(rows.size(), order.size() + 1) << table.out;
    ASSERT_EQ(objects.size(), order.size()) << json.out;
    for (std::size_t i = 0; i < order.size(); ++i) {
      const Attached& m = *order[i];
      const bool ok = !m.model.empty();
      const std::string p = dir / m.name;
      const std::string cause =
          p + ": the module holds " + std::to_string(m.mbit) + " Mbit, which no model has: download cannot use it";
      const std::string row = p + " +" + (ok ? "ok" : "FAILED") + " +" + std::to_string(m.baud) + " +" +
                              std::to_string(m.mbit) + " +" + m.cell + (ok ? "" : " +" + noModel);
      EXPECT_TRUE(std::regex_match(rows[i + 1], std::regex(row))) << rows[i + 1];
      const QJsonObject& o = objects[i];
      EXPECT_EQ(o["port"].toString().toStdString(), p);
      EXPECT_EQ(o["result"].toString(), ok ? "ok" : "failed") << m.name;
      EXPECT_EQ(o["baud"].toInt(), m.baud) << m.name;
      EXPECT_EQ(o["mbit"].toInt(), m.mbit) << m.name;
      if (ok) {
        EXPECT_EQ(o["model"].toString().toStdString(), m.model);
        EXPECT_TRUE(o["error"].isNull() && o["cause"].isNull()) << m.name;
        EXPECT_EQ(table.err.find(p + ": " + noModel), std::string::npos) << table.err;
      } else {
        EXPECT_TRUE(o["model"].isNull()) << m.name;
        EXPECT_EQ(o["error"].toString().toStdString(), noModel);
        EXPECT_EQ(o["cause"].toString().toStdString(), cause);
        EXPECT_NE(table.err.find(p + ": " + noModel + "\n" + cause + "\n"), std::string::npos) << table.err;
      }
    }
    const std::string summary =
        "orvel-cli test: " +
        (failed ? std::to_string(order.size() - failed) + " of " + std::to_string(order.size()) + " ports ok, " +
                      std::to_string(failed) + " failed, "
                : std::to_string(order.size()) + " ports ok, ");
    EXPECT_NE(table.err.find(summary), std::string::npos) << table.err;
  }
}

// The window's memory gauge against orvel-cli plan on the list the window
// exports, after each thing a user does to the list or to 产品型号, the
// model the link test finds included: the same pages, percentage, playing
// time and room left, in red with the overflow when the set does not fit.
TEST_F(CliLinkTest, MemoryGaugeTellsWhatPlanTellsOfTheExportedList) {
  WriteFileBytes(dir / "download/a.bin", SoundFileBytes(3, 1000));
  WriteFileBytes(dir / "download/b.bin", SoundFileBytes(1, 500));
  WriteFileBytes(dir / "download/big.bin", SoundFileBytes(0, 2100));  // more than ORVEL(04)-04Mb holds
  WriteFileBytes(dir / "two.lst", "download\\a.bin\r\ndownload\\b.bin\r\n");
  WriteFileBytes(dir / "big.lst", "download\\big.bin\r\ndownload\\a.bin\r\n");
  WriteFileBytes(dir / "voice.wav", MonoWav(16000, 3 * 32768 + 301));
  WriteFileBytes(dir / "tone12k.wav", MonoWav(12000, 60000));  // listed at 12000 Hz, played at 11025
  setenv("ORVEL_COM1", port.c_str(), 1);
  const QString imported = QStringLiteral("导入列表文件成功！");
  const QString wavDone = QStringLiteral("成功导入WAV文件！");
  const auto pick = [&](const std::string& path, void (TForm1::*click)(QObject*)) {
    return [this, path, click] {
      tk.PickFile(QString::fromStdString(dir / path));
      (form.get()->*click)(nullptr);
    };
  };
  const auto choose = [this](int model) { return [this, model] { form->ProductType->setCurrentIndex(model); }; };
  const auto probe = [this](SimOptions module) {
    return [this, module] {
      StartModule(module);
      form->BtnTestClick(nullptr);
      sim.reset();
    };
  };
  const struct Step {
    const char* name;
    std::function<void()> act;
    QStringList notices;
    int model;  // ProductType afterwards; -1 none
    bool over;
  } steps[] = {
      {"an empty list", [] {}, {}, 0, false},
      {"a list imported", pick("two.lst", &TForm1::BtnInputClick), {imported}, 0, false},
      {"a WAV added", pick("voice.wav", &TForm1::BtnBrowseClick), {wavDone}, 0, false},
      {"a 12000 Hz WAV added", pick("tone12k.wav", &TForm1::BtnBrowseClick), {wavDone}, 0, false},
      {"a larger model chosen", choose(2), {}, 2, false},
      {"a list too large for ORVEL(04) imported", pick("big.lst", &TForm1::BtnInputClick), {imported}, 2, false},
      {"ORVEL(04) found by the link test", probe(Module(57600)),
       {QStringLiteral("通信测试成功，模块存储容量：4Mb，可以进行下载！")}, 0, true},
      {"ORVEL(08) found by the link test", probe(Module(57600, [](SimOptions& o) { o.capacityCode = 3; })),
       {QStringLiteral("通信测试成功，模块存储容量：8Mb，可以进行下载！")}, 1, false},
      {"a module no model has found", probe(Module(57600, [](SimOptions& o) { o.replyByte = 0xA7; })),
       {QStringLiteral("通信测试成功，模块存储容量：128Mb，可以进行下载！")}, -1, false},
      {"ORVEL(04) chosen", choose(0), {}, 0, true},
      {"the list emptied", [this] { form->BtnClearClick(nullptr); }, {}, 0, false},
      {"a WAV added to the emptied list", pick("tone12k.wav", &TForm1::BtnBrowseClick), {wavDone}, 0, false},
      {"audio dropped onto the list",
       [this] { ASSERT_TRUE(DropFiles(form->FileList->viewport(), {QString::fromStdString(dir / "voice.wav")})); },
       {QStringLiteral("成功转换音频文件！")}, 0, false},
  };
  const QLabel* gauge = form->LabelMemory;
  EXPECT_TRUE(QRect(16, 560, 544, 30).contains(gauge->geometry()));
  const QColor plain = form->palette().color(QPalette::WindowText);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    tk.notices.clear();
    step.act();
    EXPECT_EQ(tk.notices, step.notices);
    ASSERT_EQ(form->ProductType->currentIndex(), step.model);
    tk.notices.clear();
    tk.PickFile(QString::fromStdString(dir / "gauge.lst"));
    form->BtnOutputClick(nullptr);
    EXPECT_EQ(tk.notices, QStringList{QStringLiteral("创建列表文件成功！")});

    // plan's total and playing time, and its line for the selected model.
    const Outcome plan = Cli({"plan", "gauge.lst"}, dir.path());
    ASSERT_EQ(plan.status, 0) << plan.err;
    std::map<std::string, std::vector<std::string>> lines;
    for (const std::string& line : SplitLines(plan.out)) {
      std::vector<std::string> fields;
      std::size_t from = 0;
      for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
        fields.push_back(line.substr(from, tab - from));
      fields.push_back(line.substr(from));
      lines[fields[0]] = fields;
    }
    ASSERT_EQ(lines.count("合计"), 1u) << plan.out;
    const std::string total = lines["合计"][1], seconds = lines["合计"][2];
    std::string expected = "已用" + total + "页，时间" + seconds + "秒";
    if (step.model >= 0) {
      const std::vector<std::string>& room = lines[ModelName(step.model)];
      ASSERT_EQ(room.size(), 4u) << plan.out;
      const int64_t left = std::stoll(room[1]) - std::stoll(total);
      const int64_t samples = left * 512;
      expected = "已用" + total + "/" + room[1] + "页(" + room[2] + ")，时间" + seconds + "秒" +
                 (left < 0 ? "，超出" + std::to_string(-left) + "页！"
                           : "，还可容纳16000Hz声音" + std::to_string(samples / 16000) + "." +
                                 std::to_string(samples % 16000 * 10 / 16000) + "秒");
      EXPECT_EQ(room[3], step.over ? "容纳不下" : "可容纳");
      // plan --model answers for the same model with its exit status.
      EXPECT_EQ(Cli({"plan", "--model", std::to_string(4 << step.model), "gauge.lst"}, dir.path()).status,
                step.over ? 1 : 0);
    }
    EXPECT_EQ(gauge->text().toStdString(), expected);
    EXPECT_EQ(gauge->palette().color(QPalette::WindowText), step.over ? QColor(255, 0, 0) : plain);
  }
}

// Ports that cannot be opened, several at once: each notice is named by its
// port, and the cause after it, which names the port itself, says so once;
// a port that names no device has null for it in the JSON.
TEST_F(CliLinkTest, EachPortsCauseNamesItOnceAndNoDeviceIsNull) {
  const std::string missing = dir / "no-such-port";
  const std::string gone = dir / "gone-port";
  setenv("ORVEL_COM16", gone.c_str(), 1);
  WriteFileBytes(dir / "a.bin", SoundFileBytes(1, 3, 1));
  struct Port {
    std::string given;
    std::string device;  // empty: null
    std::string cause;   // how the cause line begins
  } ports[] = {
      {missing, missing, missing + ": no such device"},
      {"COM16", gone, "COM16 → " + gone + ": no such device"},
      {"nowhere", "", "nowhere: no such device ("},  // the devices present follow
  };
  std::string list;
  for (const Port& p : ports) list += (list.empty() ? "" : ",") + p.given;
  const std::vector<std::string> commands[] = {
      {"test", "--json", "--ports", list},
      {"download", "--json", "--ports", list, "a.bin"},
  };
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[0]);
    const Outcome run = Cli(args, dir.path());
    EXPECT_EQ(run.status, 1);
    const std::vector<QJsonObject> objects = JsonLines(run.out);
    ASSERT_EQ(objects.size(), std::size(ports)) << run.out;
    for (std::size_t i = 0; i < std::size(ports); ++i) {
      const Port& p = ports[i];
      const QJsonObject& o = objects[i];
      EXPECT_EQ(o["port"].toString().toStdString(), p.given);
      if (p.device.empty())
        EXPECT_TRUE(o["device"].isNull()) << p.given << ": " << run.out;
      else
        EXPECT_EQ(o["device"].toString().toStdString(), p.device);
      EXPECT_EQ(o["cause"].toString().toStdString().rfind(p.cause, 0), 0u) << o["cause"].toString().toStdString();
      EXPECT_NE(run.err.find(p.given + ": " + p.given + kPortFailed + "\n"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("\n" + p.cause), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find(p.given + ": " + p.given + ": "), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find(p.given + ": " + p.given + " → "), std::string::npos) << run.err;
    }
  }
  // The one port of an upload, each in turn.
  for (const Port& p : ports) {
    const Outcome run = Cli({"upload", "--json", "--port", p.given, "--dir", cliDir.path()}, dir.path());
    EXPECT_EQ(run.status, 1) << p.given;
    const std::vector<QJsonObject> objects = JsonLines(run.out);
    ASSERT_EQ(objects.size(), 1u) << run.out;
    if (p.device.empty())
      EXPECT_TRUE(objects[0]["device"].isNull()) << p.given << ": " << run.out;
    else
      EXPECT_EQ(objects[0]["device"].toString().toStdString(), p.device);
  }
}

TEST_F(CliLinkTest, DownloadSendsTheWindowsFramesVerifiesAndUploadsTheSameBytes) {
  StartModule(Module(115200, [](SimOptions& o) { o.eraseMs = 0; }));
  ThreeSounds();
  setenv("ORVEL_COM1", port.c_str(), 1);
  form->UartBaud->setCurrentIndex(1);
  form->CheckVerify->setChecked(false);  // the design's download, frame for frame
  tk.Answer(1);
  form->BtnDownloadClick(nullptr);
  ASSERT_EQ(tk.notices.back().toStdString(), kDownloadDone);
  ASSERT_TRUE(sim->WaitForCloses(1));
  const std::vector<uint8_t> windowFlash = sim->Flash();
  sim->SetFlash({});

  const Outcome run = Cli({"download", "-q", "--port", port, "--baud", "115200", "--verify", "three.lst"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Said(run), "校验成功，模块中的全部24页数据与下载的数据一致！\n");
  const std::vector<SimDownload> downloads = sim->Downloads();
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_EQ(downloads[1].count, downloads[0].count);
  EXPECT_EQ(downloads[1].pages, downloads[0].pages);
  EXPECT_TRUE(downloads[1].complete && downloads[1].lostPages.empty() && downloads[1].checksumErrors == 0);
  EXPECT_EQ(sim->Flash(), windowFlash);

  const Outcome up = Cli({"upload", "-q", "--port", port, "--baud", "115200", "--name", "v", "--dir", cliDir.path()});
  ASSERT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(up.out, "1\tupload\\v001.bin\t768\t8000\t0.1\n2\tupload\\v002.bin\t0\t16000\t0.0\n"
                    "3\tupload\\v003.bin\t1280\t11025\t0.2\n");
  EXPECT_EQ(Said(up), "上传成功，总共生成3个音频文件！\n");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(ReadFileBytes(cliDir / ("upload/v00" + std::to_string(i + 1) + ".bin")),
              ReadFileBytes(dir / ("download/s" + std::to_string(i) + ".bin")));
}

TEST_F(CliLinkTest, FourModulesFromOneCommandEachOnItsOwn) {
  // A production line: one command, four modules, one sound set. The
  // sounds outlast the terminal's buffer, so each stays open while its
  // pages cross the line. The third module stops streaming mid-read-back.
  WriteFileBytes(dir / "download/long1.bin", SoundFileBytes(1, 150, 4));
  WriteFileBytes(dir / "download/long2.bin", SoundFileBytes(3, 150, 5));
  WriteFileBytes(dir / "set.lst", "download\\long1.bin\r\ndownload\\long2.bin\r\n");
  std::vector<std::unique_ptr<ModuleSim>> modules;
  std::vector<std::string> args = {"download", "--json", "set.lst"};
  for (int i = 0; i < 4; ++i) {
    SimOptions o = Module(460800, [i](SimOptions& m) {
      m.eraseMs = 0;
      m.pace = true;
      if (i == 2) m.stopAfterPage = 40;
    });
    o.linkPath = dir / ("adapter" + std::to_string(i));
    modules.push_back(std::make_unique<ModuleSim>(o));
    ASSERT_TRUE(modules.back()->Start());
    args.insert(args.end(), {"--port", o.linkPath});
  }
  const Outcome run = Cli(args, dir.path());
  EXPECT_EQ(run.status, 1) << run.err;

  const std::vector<QJsonObject> objects = JsonLines(run.out);
  ASSERT_EQ(objects.size(), 4u) << run.out;
  // The table, on standard error beside the JSON on standard output.
  const std::size_t head = run.err.find("port ");
  ASSERT_NE(head, std::string::npos) << run.err;
  std::vector<std::string> table = SplitLines(run.err.substr(head));
  ASSERT_EQ(table.size(), 6u) << run.err;  // heading, four ports, the summary
  EXPECT_TRUE(std::regex_match(table[0], std::regex("port +result +pages +seconds +error"))) << table[0];
  for (int i = 0; i < 4; ++i) {
    const QJsonObject& o = objects[static_cast<std::size_t>(i)];
    const std::string port = dir / ("adapter" + std::to_string(i));
    const bool ok = i != 2;
    EXPECT_EQ(o["port"].toString().toStdString(), port);
    EXPECT_EQ(o["result"].toString(), ok ? "ok" : "failed") << i;
    EXPECT_EQ(o["pages"].toInt(), 316) << i;
    EXPECT_EQ(o["verify"].toString(), ok ? "passed" : "failed") << i;
    const std::string error = ok ? "" : "校验第41页时串口通信失败或数据异常，终止校验！";
    EXPECT_EQ(o["error"].toString().toStdString(), error) << i;
    char seconds[16];
    std::snprintf(seconds, sizeof seconds, "%.1f", o["seconds"].toDouble());
    std::string row = port + " +" + (ok ? "ok" : "FAILED") + " +316 +" + seconds;
    if (!ok) row += " +" + error;
    EXPECT_TRUE(std::regex_match(table[static_cast<std::size_t>(i) + 1], std::regex(row))) << table[static_cast<std::size_t>(i) + 1];
  }
  EXPECT_EQ(table[5].rfind("orvel-cli download: 3 of 4 ports ok, 1 failed, ", 0), 0u) << table[5];

  // Every module that passed holds the set, read back by upload.
  for (int i : {0, 1, 3}) {
    const std::string out = "up" + std::to_string(i);
    const Outcome up = Cli({"upload", "-q", "--port", dir / ("adapter" + std::to_string(i)), "--baud", "460800", "--name", "m",
                            "--dir", cliDir / out});
    ASSERT_EQ(up.status, 0) << up.err;
    EXPECT_EQ(ReadFileBytes(cliDir / (out + "/upload/m001.bin")), ReadFileBytes(dir / "download/long1.bin")) << i;
    EXPECT_EQ(ReadFileBytes(cliDir / (out + "/upload/m002.bin")), ReadFileBytes(dir / "download/long2.bin")) << i;
  }
}

TEST_F(CliLinkTest, SeveralAdaptersAtOnceShareOneSoundSet) {
  // One process a module, all reading the same list and sound files at the
  // same time. The sounds are long enough to outlast the
  // terminal's buffer, so each stays open while its pages cross the line.
  WriteFileBytes(dir / "download/long1.bin", SoundFileBytes(1, 150, 4));
  WriteFileBytes(dir / "download/long2.bin", SoundFileBytes(3, 150, 5));
  WriteFileBytes(dir / "set.lst", "download\\long1.bin\r\ndownload\\long2.bin\r\n");
  std::vector<std::unique_ptr<ModuleSim>> modules;
  std::vector<std::unique_ptr<CliRun>> runs;
  for (int i = 0; i < 3; ++i) {
    SimOptions o = Module(460800, [](SimOptions& m) { m.eraseMs = 0, m.pace = true; });
    o.linkPath = dir / ("adapter" + std::to_string(i));
    modules.push_back(std::make_unique<ModuleSim>(o));
    ASSERT_TRUE(modules.back()->Start());
  }
  for (int i = 0; i < 3; ++i)
    runs.push_back(std::make_unique<CliRun>(std::vector<std::string>{"download", "-q", "--port", dir / ("adapter" + std::to_string(i)),
                                                                     "--baud", "460800", "--verify", "set.lst"},
                                            dir.path()));
  for (int i = 0; i < 3; ++i) {
    const Outcome run = runs[static_cast<std::size_t>(i)]->Wait();
    EXPECT_EQ(run.status, 0) << i << run.err;
    EXPECT_EQ(Said(run), "校验成功，模块中的全部316页数据与下载的数据一致！\n") << i;
  }
}

TEST_F(CliLinkTest, VerifyNamesTheFirstDifferenceOrThePageThatFailed) {
  ThreeSounds();
  const uint8_t sent = static_cast<uint8_t>(ReadFileBytes(dir / "download/s0.bin")[16 + 256 + 42]);
  char spoiled[128];
  std::snprintf(spoiled, sizeof spoiled, "校验失败：第17页第42字节与下载的数据不同（下载0x%02X，读回0x%02X）！", sent,
                sent ^ 0x10);
  struct Case {
    std::string name;
    std::function<void(SimOptions&)> misbehave;
    std::string notice;
  } cases[] = {
      {"a byte stored wrong", [](SimOptions& o) { o.spoilPage = 17, o.spoilByte = 42; }, spoiled},
      {"module stops streaming", [](SimOptions& o) { o.stopAfterPage = 18; }, "校验第19页时串口通信失败或数据异常，终止校验！"},
  };
  for (const Case& c : cases) {
    StartModule(Module(57600, [&](SimOptions& o) {
      o.eraseMs = 0;
      c.misbehave(o);
    }));
    const Outcome run = Cli({"download", "-q", "--port", port, "--verify", "download/s0.bin", "download/s2.bin"}, dir.path());
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(Said(run), c.notice + "\n") << c.name;
    // The read-back asked with the upload's command frame.
    const std::vector<std::string> lines = sim->Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "{\"event\":\"command\",\"count\":0}"), lines.end()) << c.name;
    sim.reset();
  }
}

// An earlier upload's complete set under upload/: m001.bin ... m004.bin.
std::map<std::string, std::string> EarlierUpload(const TempDir& cliDir) {
  std::map<std::string, std::string> files;
  for (int n = 1; n <= 4; ++n) {
    const std::string name = "m00" + std::to_string(n) + ".bin";
    files[name] = SoundFileBytes(0, n, 100 + static_cast<unsigned>(n));
    WriteFileBytes(cliDir / ("upload/" + name), files[name]);
  }
  return files;
}

TEST_F(CliLinkTest, UploadFromAModuleThatStopsStreamingKeepsWhatCame) {
  StartModule(Module(57600, [](SimOptions& o) { o.stopAfterPage = 20; }));
  const std::vector<uint8_t> flash = FlashImage(sim->CapacityPages(), {{1, 16, 3}, {3, 19, 4}});
  sim->SetFlash(flash);
  std::filesystem::create_directories(cliDir / "upload");
  std::map<std::string, std::string> before = EarlierUpload(cliDir);
  const Outcome run = Cli({"upload", "-q", "--port", port, "--name", "m", "--dir", cliDir.path()});
  EXPECT_EQ(run.status, 1);
  // What came of the file in progress is kept under a name of its own, and
  // is listed so.
  EXPECT_EQ(run.out, "1\tupload\\m001.bin\t768\t8000\t0.1\n"
                     "2\tupload\\m002.bin.partial\t512\t16000\t0.0\tincomplete: 2 of 4 pages\n");
  EXPECT_EQ(Said(run), kUploadFailed + "\npage 21 did not arrive whole\n");
  EXPECT_EQ(ReadFileBytes(cliDir / "upload/m001.bin"), std::string("BIN \x01", 5) + std::string(11, '\0') + FlashPages(flash, 16, 3));
  EXPECT_EQ(ReadFileBytes(cliDir / "upload/m002.bin.partial"),
            std::string("BIN \x03", 5) + std::string(11, '\0') + FlashPages(flash, 19, 2));
  // The earlier upload's files the new one did not finish are as they were:
  // the second is not replaced by the piece.
  before.erase("m001.bin");
  for (const auto& [name, bytes] : before)
    EXPECT_TRUE(ReadFileBytes(cliDir / ("upload/" + name)) == bytes) << name << " is not as it was";
  EXPECT_EQ(NamesIn(cliDir / "upload"),
            (std::vector<std::string>{"m001.bin", "m002.bin", "m002.bin.partial", "m003.bin", "m004.bin"}));

  sim.reset();
  StartModule(Module(57600));
  EXPECT_EQ(Said(Cli({"upload", "--port", port, "--dir", cliDir.path()})), "没有发现音频数据，终止上传！\n");
  EXPECT_EQ(Said(Cli({"upload", "--port", port, "--name", "../x", "--dir", cliDir.path()})),
            "请检查upload目录是否存在或上传文件名是否合法！\n");
}

// An upload that ends before its first file is whole leaves the files of an
// earlier one exactly as they were, the first among them: the check that
// the name can be used makes nothing under it.
TEST_F(CliLinkTest, AnUploadThatEndsEarlyLeavesTheEarlierFilesAsTheyWere) {
  const std::string missing = dir / "no-such-port";
  struct Case {
    std::string name;
    std::function<void(SimOptions&)> misbehave;
    std::vector<FlashEntry> entries;
    std::string portArg;
    std::string said;
    std::string out;  // the rows
    std::vector<std::string> more;  // files beside the earlier ones
  } cases[] = {
      {"the port does not open", {}, {{1, 16, 3}}, missing, missing + kPortFailed + "\n" + missing + ": no such device\n",
       "", {}},
      {"an empty module", {}, {}, port, "没有发现音频数据，终止上传！\n", "", {}},
      {"a directory page fails", [](SimOptions& o) { o.badSumPage = 3; }, {{1, 16, 3}}, port,
       kUploadFailed + "\ndirectory page 3 did not arrive whole\n", "", {}},
      {"the first sound is cut short", [](SimOptions& o) { o.stopAfterPage = 17; }, {{1, 16, 3}, {3, 19, 4}}, port,
       kUploadFailed + "\npage 18 did not arrive whole\n",
       "1\tupload\\m001.bin.partial\t512\t8000\t0.1\tincomplete: 2 of 3 pages\n", {"m001.bin.partial"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartModule(Module(57600, c.misbehave));
    sim->SetFlash(FlashImage(sim->CapacityPages(), c.entries));
    std::filesystem::remove_all(cliDir / "upload");
    std::filesystem::create_directories(cliDir / "upload");
    const std::map<std::string, std::string> before = EarlierUpload(cliDir);
    const Outcome run = Cli({"upload", "-q", "--port", c.portArg, "--name", "m", "--dir", cliDir.path()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Said(run), c.said);
    EXPECT_EQ(run.out, c.out);
    for (const auto& [name, bytes] : before)
      EXPECT_TRUE(ReadFileBytes(cliDir / ("upload/" + name)) == bytes) << name << " is not as it was";
    std::vector<std::string> names = {"m001.bin", "m002.bin", "m003.bin", "m004.bin"};
    names.insert(names.end(), c.more.begin(), c.more.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(NamesIn(cliDir / "upload"), names);  // and no temporary left
    sim.reset();
  }
}

TEST_F(CliLinkTest, DownloadWaitsTheWholeEraseTimeOfTheModel) {
  // The smallest model's wait is 10 s; a module that erases for 9.5 s of it
  // takes the first page only when the wait was whole.
  StartModule(Module(115200, [](SimOptions& o) { o.eraseMs = 9500; }));
  ThreeSounds();
  const Outcome run = Cli({"download", "-q", "--no-verify", "--port", port, "--baud", "115200", "three.lst"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Said(run), kDownloadDone + "\n");
  ASSERT_TRUE(sim->WaitForCloses(1));
  const std::vector<SimDownload> downloads = sim->Downloads();
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].lostPages, std::vector<int>{});
  EXPECT_TRUE(downloads[0].complete);
  const std::vector<uint8_t> flash = sim->Flash();
  EXPECT_TRUE(FlashPages(flash, 16, 8) ==
              ReadFileBytes(dir / "download/s0.bin").substr(16) + ReadFileBytes(dir / "download/s2.bin").substr(16));
  EXPECT_EQ(GetDirEntry(2, flash.data()).startPage, 19);
}

TEST_F(CliLinkTest, UploadTakesEachEntryAsTheDirectoryHoldsIt) {
  // Pages in a gap before an entry belong to no sound; an unused entry
  // below the last one takes no pages and gives an empty sound; entries out
  // of page order each get their own pages all the same.
  struct Case {
    std::string name;
    std::vector<FlashEntry> entries;
    std::string rows;
  } cases[] = {
      {"gap before the second entry", {{1, 16, 3}, {3, 22, 4}},
       "1\tupload\\g001.bin\t768\t8000\t0.1\n2\tupload\\g002.bin\t1024\t16000\t0.1\n"},
      {"gap before the first entry", {{2, 20, 2}}, "1\tupload\\g001.bin\t512\t11025\t0.0\n"},
      {"unused entry, then a gap", {{0, 16, 2}, {kUnusedRateCode, 0, 0}, {1, 25, 1}},
       "1\tupload\\g001.bin\t512\t6000\t0.1\n2\tupload\\g002.bin\t0\t16000\t0.0\n3\tupload\\g003.bin\t256\t8000\t0.0\n"},
      {"entries out of page order", OutOfOrderSounds(),
       "1\tupload\\g001.bin\t512\t8000\t0.1\n2\tupload\\g002.bin\t2560\t11025\t0.4\n3\tupload\\g003.bin\t1024\t16000\t0.1\n"},
  };
  for (const Case& c : cases) {
    StartModule(Module(115200));
    const std::vector<uint8_t> flash = FlashImage(sim->CapacityPages(), c.entries);
    sim->SetFlash(flash);
    const Outcome run = Cli({"upload", "-q", "--port", port, "--baud", "115200", "--name", "g", "--dir", cliDir.path()});
    EXPECT_EQ(run.status, 0) << c.name << run.err;
    EXPECT_EQ(run.out, c.rows) << c.name;
    for (std::size_t k = 0; k < c.entries.size(); ++k) {
      const FlashEntry& e = c.entries[k];
      const bool used = e.rateCode != kUnusedRateCode;
      EXPECT_TRUE(ReadFileBytes(cliDir / ("upload/g00" + std::to_string(k + 1) + ".bin")) ==
                  std::string("BIN ", 4) + static_cast<char>(e.rateCode) + std::string(11, '\0') +
                      (used ? FlashPages(flash, e.startPage, e.pageCount) : std::string()))
          << c.name << ": file " << k + 1 << " does not hold exactly its entry's pages";
    }
    sim.reset();
  }
}

TEST_F(CliLinkTest, DownloadRefusesBeforeAnythingIsErased) {
  StartModule(Module(57600));
  ThreeSounds();
  WriteFileBytes(dir / "download/cut.bin", SoundFileBytes(1, 2) + "x");
  WriteFileBytes(dir / "download/big.bin", SoundFileBytes(1, 2048 - 16 + 1));
  WriteFileBytes(dir / "empty.lst", "");
  WriteFileBytes(dir / "broken.lst", "download\\s0.bin\r\ndownload\\gone.bin\r\n");
  WriteFileBytes(dir / "nul.lst", "download\\s0.bin\r\ndownload\\s"s + '\0' + "1.bin\r\n");
  struct Case {
    std::vector<std::string> args;
    std::string said;
    int closes;  // the port opened for the link test, or not at all
  } cases[] = {
      // The set itself, before any port.
      {{"download/s0.bin", "download/cut.bin"}, "download/cut.bin 不是有效的音频文件，终止下载！\n", 0},
      {{"download/gone.bin"}, "打开文件 download/gone.bin 失败，终止下载！\nNo such file or directory: download/gone.bin\n", 0},
      {{"empty.lst"}, "没有可下载文件，请先添加音频文件！\n", 0},
      {{"broken.lst"}, "导入文件 download\\gone.bin 失败！\nNo such file or directory: " + dir / "download/gone.bin\n", 0},
      {{"nul.lst"}, "导入文件 download\\s 失败！\nthe line holds a NUL byte: nul.lst\n", 0},
      {{"--model", "4", "download/big.bin"},
       "超出了所选产品型号的存储容量，终止下载！\nthe set takes 2049 pages; --model 4 Mbit (ORVEL(04)-04Mb) holds 2048\n", 0},
      // The module found by the link test.
      {{"download/big.bin"},
       "超出了所选产品型号的存储容量，终止下载！\nthe set takes 2049 pages; the module on " + port + " holds 2048 (4 Mbit)\n", 1},
      {{"--model", "8", "download/s0.bin"},
       "所选产品型号与模块的存储容量不符，终止下载！\n--model 8 Mbit (ORVEL(08)-08Mb), but the module on " + port +
           " holds 4 Mbit (ORVEL(04)-04Mb)\n",
       1},
  };
  for (const Case& c : cases) {
    const int closes = sim->Closes();
    std::vector<std::string> args = {"download", "--port", port};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = Cli(args, dir.path());
    EXPECT_EQ(run.status, 1) << c.said;
    EXPECT_EQ(Said(run), c.said);
    ASSERT_TRUE(sim->WaitForCloses(closes + c.closes));
    EXPECT_EQ(sim->Closes(), closes + c.closes) << c.said;
    // Its JSON object has every field of a port's, the read-back skipped.
    args.push_back("--json");
    const std::vector<QJsonObject> objects = JsonLines(Cli(args, dir.path()).out);
    ASSERT_EQ(objects.size(), 1u) << c.said;
    QStringList keys = objects[0].keys();
    keys.sort();
    EXPECT_EQ(keys.join(',').toStdString(), "baud,cause,device,error,model,module_empty,pages,port,result,seconds,verify") << c.said;
    EXPECT_EQ(objects[0]["verify"].toString(), "skipped") << c.said;
    EXPECT_EQ(objects[0]["error"].toString().toStdString(), c.said.substr(0, c.said.find('\n'))) << c.said;
    ASSERT_TRUE(sim->WaitForCloses(closes + 2 * c.closes));
  }
  // Nothing was erased: no command frame reached the module.
  for (const std::string& line : sim->Lines()) EXPECT_EQ(line.find("\"event\":\"command\""), std::string::npos) << line;
}

TEST_F(CliLinkTest, CheckedDownloadTakesTheRateFoundAndNamesAnEraseTooLong) {
  ThreeSounds();
  // The module answers at 230400 only: the download runs there, unasked.
  StartModule(Module(230400, [](SimOptions& o) { o.eraseMs = 0; }));
  const Outcome run = Cli({"download", "--json", "--no-verify", "--port", port, "three.lst"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<QJsonObject> objects = JsonLines(run.out);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0]["baud"].toInt(), 230400);
  EXPECT_EQ(objects[0]["model"].toString(), "ORVEL(04)-04Mb");
  EXPECT_EQ(objects[0]["pages"].toInt(), 24);
  EXPECT_EQ(objects[0]["verify"].toString(), "skipped");
  ASSERT_EQ(sim->Downloads().size(), 1u);
  EXPECT_TRUE(sim->Downloads()[0].complete);
  for (const std::string& line : sim->Lines()) EXPECT_NE(line, "{\"event\":\"command\",\"count\":0}");

  // A module still erasing when the pages come stores none of them, and
  // does not answer the read-back either.
  sim.reset();
  StartModule(Module(230400, [](SimOptions& o) { o.eraseMs = 11000; }));
  const Outcome slow = Cli({"download", "-q", "--port", port, "three.lst"}, dir.path());
  EXPECT_EQ(slow.status, 1);
  EXPECT_EQ(Said(slow), "校验第0页时串口通信失败或数据异常，终止校验！\n"
                        "nothing came back right after the download: the module may still have been "
                        "erasing (its erase longer than the model's 10 s wait), or the line failed\n");
}

TEST_F(CliLinkTest, AFullVerifiedDownloadLogsFewLinesAndEndsWithItsSummary) {
  // Four sounds of 508 pages: with the directory, every page of 4 Mbit.
  std::vector<std::string> args = {"download", "--json", "--port", port, "--baud", "460800"};
  for (int i = 0; i < 4; ++i) {
    const std::string name = "download/full" + std::to_string(i) + ".bin";
    WriteFileBytes(dir / name, SoundFileBytes(i, 508, static_cast<unsigned>(i + 11)));
    args.push_back(name);
  }
  StartModule(Module(460800, [](SimOptions& o) { o.eraseMs = 0; }));
  const Outcome run = Cli(args, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = SplitLines(run.err);
  EXPECT_LE(lines.size(), 30u) << run.err;
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex("orvel-cli download: 1 port ok, \\d+\\.\\d s"))) << run.err;
  EXPECT_NE(run.err.find(port + " 下载进度： 100% 2048/2048\n"), std::string::npos) << run.err;
  const std::vector<QJsonObject> objects = JsonLines(run.out);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0]["pages"].toInt(), 2048);
  EXPECT_EQ(objects[0]["verify"].toString(), "passed");
  std::string data;
  for (int i = 0; i < 4; ++i) data += ReadFileBytes(dir / ("download/full" + std::to_string(i) + ".bin")).substr(16);
  EXPECT_EQ(FlashPages(sim->Flash(), 16, 2032), data);
}

// Every way orvel-cli is told to stop, during each link command: the
// session ends at once with the port's settings as they were before, its
// stop notice said once, status 1. An upload keeps what it had of the file
// it was writing, under a name of its own, and lists it, marked incomplete.
TEST_F(CliLinkTest, EveryStopSignalDuringALinkCommandRestoresThePortAndSaysSoOnce) {
  ThreeSounds();
  struct Command {
    std::string name;
    std::vector<std::string> args;
    std::string waitFor;  // the stand-in's report after which the signal goes
    std::string notice;
    std::string cause;  // the lines after it
  } commands[] = {
      {"test", {"test", "-q", "--port", port}, "\"event\":\"probe\"", "用户强制终止，通信测试失败！", ""},
      {"download", {"download", "-q", "--baud", "460800", "--port", port, "three.lst"}, "\"event\":\"command\"",
       kDownloadStopped, kEmptied + "\n"},
      {"upload", {"upload", "-q", "--baud", "460800", "--port", port, "--name", "u", "--dir", cliDir.path()},
       "\"event\":\"command\",\"count\":0", "用户强制终止，上传失败！", ""},
  };
  for (const Command& c : commands)
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      const std::string what = c.name + " " + strsignal(signal);
      // Answers at 460800 only, so that the link test runs through three
      // silent rates; paced, so that an upload is still streaming.
      StartModule(Module(460800, [](SimOptions& o) { o.pace = true, o.eraseMs = 0; }));
      sim->SetFlash(FlashImage(sim->CapacityPages(), {{1, 16, 2}, {3, 18, 1500}}));
      const termios before = sim->LineSettings();
      CliRun cli(c.args, dir.path());
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      auto seen = [&] {
        for (const std::string& line : sim->Lines())
          if (line.find(c.waitFor) != std::string::npos) return true;
        return false;
      };
      while (!seen() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
      ASSERT_TRUE(seen()) << what;
      if (c.name == "upload") std::this_thread::sleep_for(300ms);  // into the second sound
      kill(cli.Pid(), signal);
      const Outcome run = cli.Wait();
      EXPECT_EQ(run.status, 1) << what;
      EXPECT_EQ(Said(run), c.notice + "\n" + c.cause) << what;
      const termios after = sim->LineSettings();
      EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before)) << what;
      EXPECT_EQ(after.c_lflag, before.c_lflag) << what;
      EXPECT_EQ(after.c_iflag, before.c_iflag) << what;
      EXPECT_EQ(after.c_cflag, before.c_cflag) << what;
      if (c.name == "upload") {
        const std::vector<std::string> rows = SplitLines(run.out);
        ASSERT_EQ(rows.size(), 2u) << what << run.out;
        EXPECT_EQ(rows[0], "1\tupload\\u001.bin\t512\t8000\t0.1");
        const std::size_t kept = ReadFileBytes(cliDir / "upload/u002.bin.partial").size() - 16;
        ASSERT_EQ(kept % 256, 0u);
        EXPECT_GT(kept, 0u) << what;
        EXPECT_FALSE(std::filesystem::exists(cliDir / "upload/u002.bin")) << what;
        EXPECT_EQ(rows[1].rfind("2\tupload\\u002.bin.partial\t" + std::to_string(kept) + "\t16000\t", 0), 0u) << rows[1];
        EXPECT_NE(rows[1].find("\tincomplete: " + std::to_string(kept / 256) + " of 1500 pages"), std::string::npos)
            << rows[1];
      }
      sim.reset();
    }
}

// Until the tool's writes to the stand-in have backed up and stay so: the
// pseudo-terminal holds no more unread bytes, and its writer waits.
bool WaitForWritesToBackUp(const ModuleSim& sim, std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int last = -1;
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < until) {
    const int unread = sim.Unread();
    if (unread != last) {
      last = unread;
      since = std::chrono::steady_clock::now();
    } else if (unread > 0 && std::chrono::steady_clock::now() - since > 200ms) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Until the stand-in has reported an event holding `event` and, after it,
// the tool closing the port. Counting closes would not do: a close that the
// tool follows at once with its next open (the link test's, before the
// download) can pass unseen by the stand-in.
bool WaitForCloseAfter(const ModuleSim& sim, const std::string& event, std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    bool seen = false;
    for (const std::string& line : sim.Lines()) {
      if (line.find(event) != std::string::npos) seen = true;
      else if (seen && line.find("\"event\":\"close\"") != std::string::npos) return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Two modules on one command: GOOD takes the whole set and verifies; DEAF
// answers the link test and then stops taking data after the command frame
// (its erase wait, twice GOOD's, keeps it behind GOOD). Unstopped, DEAF's
// download fails once its port has taken nothing for a while; a stop signal
// while its write waits ends it at once. Either way every port's result
// comes, GOOD's included, and DEAF's says the module is left erased.
TEST_F(CliLinkTest, AModuleThatStopsTakingDataFailsAloneAndAStopSignalEndsEveryPort) {
  // 216 pages, far more than a pseudo-terminal holds unread.
  WriteFileBytes(dir / "a.bin", SoundFileBytes(1, 100, 1));
  WriteFileBytes(dir / "b.bin", SoundFileBytes(2, 100, 2));
  struct Case {
    std::string name;
    int signal;  // 0: none
    std::string error, cause;
  } cases[] = {
      {"no signal", 0, "串口发送失败，终止下载！", UartStallText() + "; " + kEmptied},
      {"SIGINT", SIGINT, kDownloadStopped, kEmptied},
      {"SIGTERM", SIGTERM, kDownloadStopped, kEmptied},
      {"SIGHUP", SIGHUP, kDownloadStopped, kEmptied},
  };
  struct Run {
    std::unique_ptr<ModuleSim> good, deaf;
    std::string goodPort, deafPort;
    std::unique_ptr<CliRun> cli;
  };
  // Every case at once: each waits out the erase of both modules.
  std::vector<Run> runs(std::size(cases));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    Run& r = runs[i];
    r.goodPort = dir / ("good" + std::to_string(i));
    r.deafPort = dir / ("deaf" + std::to_string(i));
    SimOptions good = Module(460800, [](SimOptions& o) { o.eraseMs = 0; });
    good.linkPath = r.goodPort;
    SimOptions deaf = Module(460800, [](SimOptions& o) { o.eraseMs = 0, o.capacityCode = 3, o.deafAfterCommand = true; });
    deaf.linkPath = r.deafPort;
    r.good = std::make_unique<ModuleSim>(good);
    r.deaf = std::make_unique<ModuleSim>(deaf);
    ASSERT_TRUE(r.good->Start() && r.deaf->Start());
    r.cli = std::make_unique<CliRun>(
        std::vector<std::string>{"download", "-q", "--json", "--ports", r.goodPort + "," + r.deafPort, "a.bin", "b.bin"},
        dir.path());
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (cases[i].signal == 0) continue;
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(WaitForCloseAfter(*runs[i].good, "\"event\":\"upload\""));  // verified and closed
    ASSERT_TRUE(WaitForWritesToBackUp(*runs[i].deaf));
    kill(runs[i].cli->Pid(), cases[i].signal);
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Case& c = cases[i];
    Run& r = runs[i];
    SCOPED_TRACE(c.name);
    const Outcome run = r.cli->Wait(60s);
    EXPECT_EQ(run.status, 1);
    const std::vector<QJsonObject> objects = JsonLines(run.out);
    ASSERT_EQ(objects.size(), 2u) << run.out << run.err;
    EXPECT_EQ(objects[0]["port"].toString().toStdString(), r.goodPort);
    EXPECT_EQ(objects[0]["result"].toString(), "ok");
    EXPECT_EQ(objects[0]["verify"].toString(), "passed");
    EXPECT_EQ(objects[0]["module_empty"], QJsonValue(false));
    EXPECT_EQ(objects[1]["port"].toString().toStdString(), r.deafPort);
    EXPECT_EQ(objects[1]["result"].toString(), "failed");
    EXPECT_EQ(objects[1]["error"].toString().toStdString(), c.error);
    EXPECT_EQ(objects[1]["cause"].toString().toStdString(), c.cause);
    EXPECT_EQ(objects[1]["module_empty"], QJsonValue(true));
    EXPECT_NE(run.err.find(r.deafPort + ": " + c.error + "\n" + r.deafPort + ": " + c.cause + "\n"), std::string::npos)
        << run.err;
    // DEAF's port closed with its settings put back.
    ASSERT_TRUE(WaitForCloseAfter(*r.deaf, "\"event\":\"deaf\""));
    const termios after = r.deaf->LineSettings();
    EXPECT_EQ(cfgetospeed(&after), B9600);
    ASSERT_EQ(r.deaf->Downloads().size(), 1u);
    EXPECT_FALSE(r.deaf->Downloads()[0].complete);
  }
}

// The download's closing wait for the line time of the frames sent (at
// 57600 baud about 10 s for these; the pseudo-terminal took them at once)
// ends at a stop signal, before any read-back.
TEST_F(CliLinkTest, AStopSignalEndsTheWaitForTheLineTime) {
  StartModule(Module(57600, [](SimOptions& o) { o.eraseMs = 0; }));
  WriteFileBytes(dir / "a.bin", SoundFileBytes(1, 100, 1));
  WriteFileBytes(dir / "b.bin", SoundFileBytes(2, 100, 2));
  CliRun cli({"download", "-q", "--json", "--port", port, "a.bin", "b.bin"}, dir.path());
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  auto sent = [&] {
    const std::vector<SimDownload> d = sim->Downloads();
    return !d.empty() && d[0].complete;
  };
  while (!sent() && !cli.Ended() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  if (!sent()) {
    std::string report;
    for (const std::string& line : sim->Lines()) report += line + "\n";
    FAIL() << "the stand-in got no whole download; it reported:\n" << report << "orvel-cli said:\n" << cli.ErrSoFar();
  }
  kill(cli.Pid(), SIGTERM);
  const Outcome run = cli.Wait(60s);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Said(run), kDownloadStopped + "\n" + kEmptied + "\n");
  const std::vector<QJsonObject> objects = JsonLines(run.out);
  ASSERT_EQ(objects.size(), 1u) << run.out;
  EXPECT_EQ(objects[0]["verify"].toString(), "skipped");
  for (const std::string& line : sim->Lines())
    EXPECT_EQ(line.find("\"event\":\"command\",\"count\":0"), std::string::npos) << "a read-back began";
}

// orvel-cli run where it sees no serial device: in a mount namespace of its
// own (as root, or else as root of a user namespace of its own), with an
// empty /sys/class/tty, so that no built-in ttyS port counts. Status 125
// when the system allows neither.
Outcome CliSeeingNoSerialDevice(const std::vector<std::string>& args, const std::string& cwd) {
  TempDir files;
  const std::string outPath = files / "out", errPath = files / "err";
  const std::string program = CliProgram();
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  const pid_t pid = fork();
  if (pid == 0) {
    auto put = [](const char* path, const char* text) {
      const int fd = open(path, O_WRONLY);
      const bool ok = fd >= 0 && write(fd, text, strlen(text)) == static_cast<ssize_t>(strlen(text));
      if (fd >= 0) close(fd);
      return ok;
    };
    if (unshare(CLONE_NEWNS) != 0) {
      char map[64];
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(125);
      snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(uid));
      if (!put("/proc/self/uid_map", map) || !put("/proc/self/setgroups", "deny")) _exit(125);
      snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(gid));
      if (!put("/proc/self/gid_map", map)) _exit(125);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/sys/class/tty", "tmpfs", 0, nullptr) != 0)
      _exit(125);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome o;
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = ReadFileBytes(outPath);
  o.err = ReadFileBytes(errPath);
  return o;
}

// --port all where no serial device is present: nothing to run on is what
// the run meets, a failure of the port "all" (status 1, with its JSON
// object), not a usage error.
TEST_F(CliLinkTest, PortAllWithNoSerialDevicePresentFailsAsAMissingPort) {
  for (const std::string& device : ListSerialDevices())
    if (device.rfind("/dev/ttyS", 0) != 0) GTEST_SKIP() << device << " cannot be hidden";
  WriteFileBytes(dir / "a.bin", SoundFileBytes(1, 3, 1));
  const std::vector<std::string> commands[] = {
      {"test", "--json", "--port", "all"},
      {"download", "--json", "--port", "all", "a.bin"},
      {"upload", "--json", "--port", "all", "--dir", cliDir.path()},
  };
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[0]);
    const Outcome run = CliSeeingNoSerialDevice(args, dir.path());
    if (run.status == 125) GTEST_SKIP() << "no mount namespace to hide the serial devices in";
    EXPECT_EQ(run.status, 1) << run.err;
    const std::vector<QJsonObject> objects = JsonLines(run.out);
    ASSERT_EQ(objects.size(), 1u) << run.out << run.err;
    EXPECT_EQ(objects[0]["port"].toString(), "all");
    EXPECT_TRUE(objects[0]["device"].isNull()) << run.out;
    EXPECT_EQ(objects[0]["result"].toString(), "failed");
    EXPECT_EQ(objects[0]["error"].toString().toStdString(), "all" + kPortFailed);
    EXPECT_EQ(objects[0]["cause"].toString().toStdString(), "all: no such device (no serial device present)");
    EXPECT_NE(Said(run).find("all" + kPortFailed + "\n"), std::string::npos) << run.err;
  }
}

// A port that another program has open without any lock (a serial monitor,
// a modem manager probing a new adapter) is refused: two programs reading
// one line each lose bytes to the other. orvel-cli names the holder.
TEST_F(CliLinkTest, APortAPlainSecondProcessHoldsOpenIsRefused) {
  StartModule(Module(115200));
  const std::string device = sim->DevicePath();
  const pid_t holder = fork();
  if (holder == 0) {
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY);  // inherited by sleep: no close-on-exec
    if (fd < 0) _exit(127);
    execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Ended however the test ends, so that a failed check does not leave the
  // device held for a minute.
  std::shared_ptr<void> reap(nullptr, [holder](void*) {
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
  });
  // Until the holder has the device open and is sleep: between its open and
  // its exec it still bears this program's name.
  const std::string holderName = "sleep (pid " + std::to_string(holder) + ")";
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (UartHolder(device) != holderName && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(UartHolder(device), holderName);

  setenv("ORVEL_COM1", port.c_str(), 1);
  form->UartPort->setCurrentIndex(0);
  form->BtnTestClick(nullptr);
  EXPECT_EQ(tk.notices.back().toStdString(), "COM1" + kPortFailed);
  const Outcome run = Cli({"test", "--port", port});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Said(run).rfind(port + kPortFailed + "\n", 0), 0u) << run.err;
  EXPECT_NE(Said(run).find("held by sleep (pid " + std::to_string(holder) + ")"), std::string::npos) << run.err;
  for (const std::string& line : sim->Lines()) EXPECT_EQ(line.find("\"event\":\"probe\""), std::string::npos) << line;

  reap.reset();
  form->BtnTestClick(nullptr);
  EXPECT_EQ(tk.notices.back().toStdString(), "通信测试成功，模块存储容量：4Mb，可以进行下载！");
}

TEST_F(CliLinkTest, InterruptedDownloadClosesThePortAndSaysSo) {
  StartModule(Module(57600));
  ThreeSounds();
  CliRun cli({"download", "-q", "--port", port, "three.lst"}, dir.path());
  // Interrupted in the erase wait, once the command frame is in.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  auto commanded = [&] {
    for (const std::string& line : sim->Lines())
      if (line.find("\"event\":\"command\"") != std::string::npos) return true;
    return false;
  };
  while (!commanded() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(commanded());
  kill(cli.Pid(), SIGINT);
  const Outcome run = cli.Wait();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Said(run), kDownloadStopped + "\n" + kEmptied + "\n");
  // Closed at the stop: the stand-in records the download it cut once it
  // sees that close. (The close after the probe is not counted: the
  // download opens the port again at once, and on a loaded machine the
  // stand-in may not be looking in the moment between.)
  const auto recorded = std::chrono::steady_clock::now() + 30s;
  while (sim->Downloads().empty() && std::chrono::steady_clock::now() < recorded) std::this_thread::sleep_for(10ms);
  EXPECT_GE(sim->Closes(), 1);
  ASSERT_EQ(sim->Downloads().size(), 1u);
  EXPECT_TRUE(sim->Downloads()[0].pages.empty());
  // The port carries the settings it had before.
  const termios after = sim->LineSettings();
  EXPECT_EQ(cfgetospeed(&after), B9600);
}

// ---------------------------------------------------------------- station

const char kStationCsvHeader[] = "time,port,device,model,mbit,baud,set,sha256,result,verified,seconds,error,cause";

// A CSV file's records, each field unquoted, the header row first.
std::vector<std::vector<std::string>> CsvRecords(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      record.push_back(std::move(field));
      field.clear();
    } else if (c == '\n') {
      record.push_back(std::move(field));
      field.clear();
      records.push_back(std::move(record));
      record.clear();
    } else {
      field += c;
    }
  }
  return records;
}

// A log record by its column's name.
std::string Field(const std::vector<std::string>& record, const std::string& name) {
  for (std::size_t i = 0; i < std::size(kTraceFields); ++i)
    if (name == kTraceFields[i]) return i < record.size() ? record[i] : std::string();
  ADD_FAILURE() << "no column " << name;
  return {};
}

// The command frames a stand-in took: a download's page count, 0 for a
// read-back.
std::vector<int> CommandFrames(const ModuleSim& sim) {
  std::vector<int> counts;
  const std::regex command("\"event\":\"command\",\"count\":([0-9]+)");
  for (const std::string& line : sim.Lines()) {
    std::smatch m;
    if (std::regex_search(line, m, command)) counts.push_back(std::stoi(m[1]));
  }
  return counts;
}

// The station's event lines of one port, without their time: "waiting",
// "placed: 4 Mbit at 115200 baud", "PASS 11.8 s, verified", ...
std::vector<std::string> PortEvents(const std::string& err, const std::string& port) {
  std::vector<std::string> events;
  const std::regex event("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z (.*)");
  for (const std::string& line : SplitLines(err)) {
    std::smatch m;
    if (!std::regex_match(line, m, event)) continue;
    const std::string rest = m[1];
    if (rest.rfind(port + " ", 0) == 0) events.push_back(rest.substr(port.size() + 1));
  }
  return events;
}

// The station against fixtures on pseudo-terminals: stand-ins on which the
// test places modules and takes them off as an operator does, orvel-cli
// station a subprocess whose event lines and log the test reads as they
// come.
class CliStationTest : public CliLinkTest {
 protected:
  void TearDown() override {
    fixtures.clear();
    unsetenv("ORVEL_SERIAL_DIR");
    CliLinkTest::TearDown();
  }

  // A fixture at path, erasing at once; absent: no module on it yet.
  ModuleSim& Fixture(const std::string& path, bool absent, const std::function<void(SimOptions&)>& more = {}) {
    SimOptions o;
    o.linkPath = path;
    o.eraseMs = 0;
    o.absent = absent;
    if (more) more(o);
    fixtures.push_back(std::make_unique<ModuleSim>(o));
    EXPECT_TRUE(fixtures.back()->Start());
    return *fixtures.back();
  }

  // Waits until the run's standard error holds at least count lines with
  // text (each one event line of a port).
  static bool WaitForEvents(const CliRun& cli, const std::string& port, const std::string& text, std::size_t count,
                            std::chrono::seconds limit = 90s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      std::size_t seen = 0;
      for (const std::string& e : PortEvents(cli.ErrSoFar(), port)) seen += e.rfind(text, 0) == 0;
      if (seen >= count) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Whether the module's flash holds the set whose digest the log gave.
  static bool Holds(const ModuleSim& sim, int pages, const std::string& sha256) {
    return Sha256Of(FlashPages(sim.Flash(), 0, pages)) == sha256;
  }

  std::vector<std::unique_ptr<ModuleSim>> fixtures;
};

// Three fixtures, on each three modules placed one after another and taken
// off once their result is out: nine downloads, each module holding the
// set, nine PASS records naming the set by its digest; the last module on
// each left in place ten seconds gets no second download.
TEST_F(CliStationTest, ModulesPlacedOneAfterAnotherOnThreePortsAreEachProgrammedOnce) {
  ThreeSounds();
  const std::vector<std::string> ports = {dir / "bay0", dir / "bay1", dir / "bay2"};
  for (const std::string& p : ports) Fixture(p, true);
  CliRun cli({"station", "three.lst", "--port", ports[0], "--ports", ports[1] + "," + ports[2], "--log", "line.csv"},
             dir.path());
  for (const std::string& p : ports) ASSERT_TRUE(WaitForEvents(cli, p, "waiting", 1)) << cli.ErrSoFar();
  for (std::size_t module = 1; module <= 3; ++module) {
    SCOPED_TRACE(module);
    for (auto& fixture : fixtures) fixture->Place(true);
    for (const std::string& p : ports) ASSERT_TRUE(WaitForEvents(cli, p, "PASS", module)) << cli.ErrSoFar();
    if (module == 3) break;
    for (auto& fixture : fixtures) fixture->Remove();
    for (const std::string& p : ports) ASSERT_TRUE(WaitForEvents(cli, p, "removed", module)) << cli.ErrSoFar();
  }
  // The third modules stay on their fixtures.
  std::this_thread::sleep_for(10s);
  kill(cli.Pid(), SIGINT);
  const Outcome run = cli.Wait();
  EXPECT_EQ(run.status, 0) << run.err;

  const std::vector<std::vector<std::string>> log = CsvRecords(ReadFileBytes(dir / "line.csv"));
  ASSERT_EQ(log.size(), 10u) << ReadFileBytes(dir / "line.csv");
  EXPECT_EQ(log[0], CsvRecords(std::string(kStationCsvHeader) + "\n")[0]);
  const std::string sha256 = Field(log[1], "sha256");
  EXPECT_TRUE(std::regex_match(sha256, std::regex("[0-9a-f]{64}"))) << sha256;
  std::map<std::string, int> perPort;
  for (std::size_t i = 1; i < log.size(); ++i) {
    const std::vector<std::string>& r = log[i];
    SCOPED_TRACE(i);
    ++perPort[Field(r, "port")];
    EXPECT_EQ(Field(r, "result"), "PASS");
    EXPECT_EQ(Field(r, "verified"), "yes");
    EXPECT_EQ(Field(r, "sha256"), sha256);
    EXPECT_EQ(Field(r, "set"), "three.lst");
    EXPECT_EQ(Field(r, "mbit"), "4");
    EXPECT_EQ(Field(r, "baud"), "115200");
    EXPECT_EQ(Field(r, "device"), Field(r, "port"));
    EXPECT_EQ(Field(r, "error"), "");
  }
  for (const std::string& p : ports) EXPECT_EQ(perPort[p], 3) << p;

  for (std::size_t i = 0; i < ports.size(); ++i) {
    SCOPED_TRACE(ports[i]);
    const ModuleSim& sim = *fixtures[i];
    EXPECT_EQ(sim.Placements(), 3);
    // Each module one download and its read-back, the last one left in
    // place included.
    EXPECT_EQ(CommandFrames(sim), (std::vector<int>{24, 0, 24, 0, 24, 0}));
    EXPECT_TRUE(Holds(sim, 24, sha256));
    const std::vector<std::string> events = PortEvents(run.err, ports[i]);
    ASSERT_EQ(events.size(), 9u) << run.err;
    for (std::size_t e = 0; e < events.size(); ++e) {
      const char* expected[] = {"waiting", "placed: 4 Mbit at 115200 baud", "PASS ", "removed"};
      const std::size_t k = e == 0 ? 0 : (e - 1) % 3 + 1;
      EXPECT_EQ(events[e].rfind(expected[k], 0), 0u) << events[e];
    }
    EXPECT_TRUE(std::regex_search(events[2], std::regex("^PASS [0-9]+\\.[0-9] s, verified$"))) << events[2];
  }
  EXPECT_TRUE(std::regex_search(run.err, std::regex("set three\\.lst: 3 sounds, 24 pages, any model, SHA-256 " +
                                                     sha256 + "\n")))
      << run.err;
  EXPECT_TRUE(std::regex_search(run.err, std::regex("\norvel-cli station: 9 modules passed, 0 failed, yield 100\\.0 %, "
                                                     "[0-9]+ modules/h, [0-9]+\\.[0-9] s\n$")))
      << run.err;
}

// A module the station fails: its record and its line say why (a page
// stored wrong named, a module too small for the set failed before any
// command frame), and the station goes on with the next module.
TEST_F(CliStationTest, AFailedModuleIsToldAndLoggedAndTheNextOneGoesOn) {
  struct Case {
    const char* name;
    std::vector<int> pages;  // the set's sounds
    std::function<void(SimOptions&)> bad;
    std::string error;  // the record's, its start
    std::string cause;  // its start
    bool commanded;     // the bad module was sent a download and its read-back
  } cases[] = {
      {"a module that stores a page wrong", {5, 9}, [](SimOptions& o) { o.spoilPage = 17, o.spoilByte = 3; },
       "校验失败：第17页第3字节与下载的数据不同（下载", "", true},
      {"a module too small for the set", {1000, 1100}, [](SimOptions& o) { o.capacityCode = 2; },
       "超出了所选产品型号的存储容量，终止下载！", "the set takes 2116 pages; the module on ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string list;
    for (std::size_t k = 0; k < c.pages.size(); ++k) {
      const std::string name = "p" + std::to_string(k) + ".bin";
      WriteFileBytes(dir / name, SoundFileBytes(1, c.pages[k], static_cast<unsigned>(k + 1)));
      list += name + "\r\n";
    }
    WriteFileBytes(dir / "set.lst", list);
    const std::string bay = dir / "bay";
    std::filesystem::remove(dir / "line.csv");
    ModuleSim* bad = &Fixture(bay, false, c.bad);
    CliRun cli({"station", "set.lst", "--port", bay, "--log", "line.csv", "--json", "--baud", "115200", "--count", "1"},
               dir.path());
    ASSERT_TRUE(WaitForEvents(cli, bay, "FAIL", 1)) << cli.ErrSoFar();
    bad->Remove();
    ASSERT_TRUE(WaitForEvents(cli, bay, "removed", 1)) << cli.ErrSoFar();
    const int pages = static_cast<int>(std::accumulate(c.pages.begin(), c.pages.end(), 16));
    const std::vector<int> commanded = c.commanded ? std::vector<int>{pages, 0} : std::vector<int>{};
    EXPECT_EQ(CommandFrames(*bad), commanded);
    if (c.commanded) {
      // The next module passes, and --count 1 ends the station.
      fixtures.clear();
      Fixture(bay, false);
    } else {
      // Another such module: failed too, again before any command frame.
      bad->Place(true);
      ASSERT_TRUE(WaitForEvents(cli, bay, "FAIL", 2)) << cli.ErrSoFar();
      EXPECT_EQ(CommandFrames(*bad), std::vector<int>{});
      kill(cli.Pid(), SIGINT);
    }
    const Outcome run = cli.Wait();
    EXPECT_EQ(run.status, 1) << run.err;
    const std::vector<std::vector<std::string>> log = CsvRecords(ReadFileBytes(dir / "line.csv"));
    ASSERT_EQ(log.size(), 3u) << ReadFileBytes(dir / "line.csv");
    EXPECT_EQ(Field(log[1], "result"), "FAIL");
    EXPECT_EQ(Field(log[1], "verified"), "no");
    EXPECT_EQ(Field(log[1], "error").rfind(c.error, 0), 0u) << Field(log[1], "error");
    EXPECT_EQ(Field(log[1], "cause").rfind(c.cause, 0), 0u) << Field(log[1], "cause");
    EXPECT_EQ(Field(log[2], "result"), c.commanded ? "PASS" : "FAIL");
    // The same record on the line, and as JSON on standard output.
    const std::vector<std::string> events = PortEvents(run.err, bay);
    ASSERT_GE(events.size(), 3u) << run.err;
    EXPECT_EQ(events[2].rfind("FAIL ", 0), 0u) << events[2];
    EXPECT_NE(events[2].find(": " + Field(log[1], "error")), std::string::npos) << events[2];
    const std::vector<QJsonObject> objects = JsonLines(run.out);
    ASSERT_EQ(objects.size(), 2u) << run.out;
    EXPECT_EQ(objects[0]["result"].toString(), "FAIL");
    EXPECT_EQ(objects[0]["error"].toString().toStdString(), Field(log[1], "error"));
    EXPECT_EQ(objects[1]["result"].toString().toStdString(), Field(log[2], "result"));
    fixtures.clear();
  }
}

// --count reached while a module is being programmed on another port: that
// module is finished and logged, then the station ends.
TEST_F(CliStationTest, CountReachedLetsAModuleUnderWayOnAnotherPortFinish) {
  ThreeSounds();
  const std::string first = dir / "bay0", second = dir / "bay1";
  Fixture(first, true);
  ModuleSim& later = Fixture(second, true);
  CliRun cli({"station", "three.lst", "--port", first, "--port", second, "--count", "1", "--log", "line.csv"},
             dir.path());
  ASSERT_TRUE(WaitForEvents(cli, second, "waiting", 1)) << cli.ErrSoFar();
  fixtures[0]->Place(true);
  ASSERT_TRUE(WaitForEvents(cli, first, "placed", 1)) << cli.ErrSoFar();
  // The second module a little later: its erase wait is still under way
  // when the first passes.
  std::this_thread::sleep_for(2s);
  later.Place(true);
  const Outcome run = cli.Wait();
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::vector<std::string>> log = CsvRecords(ReadFileBytes(dir / "line.csv"));
  ASSERT_EQ(log.size(), 3u) << ReadFileBytes(dir / "line.csv");
  EXPECT_EQ(Field(log[1], "port"), first);
  EXPECT_EQ(Field(log[2], "port"), second);
  EXPECT_EQ(Field(log[2], "result"), "PASS");
  EXPECT_TRUE(Holds(later, 24, Field(log[2], "sha256")));
}

// A log that is one of the set's files, or a file that is not a log, is
// refused before any port is opened, and the file is left as it is.
TEST_F(CliStationTest, ALogThatIsAnInputOrNoLogIsRefused) {
  ThreeSounds();
  WriteFileBytes(dir / "scores.csv", "name,score\nann,3\n");
  WriteFileBytes(dir / "notes.txt", "bay 2 is loose\n");
  const struct Case {
    std::string log;
    std::string said;
  } cases[] = {
      {"three.lst", "orvel-cli station: --log three.lst: one of the set's files; name another for the log"},
      {"./download/../download/s1.bin", "--log ./download/../download/s1.bin: one of the set's files"},
      {"scores.csv", "--log scores.csv: not a station log: its first line is not the header \"time,port,"},
      {"notes.txt", "--log notes.txt: not a station log: its first line is not a record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    const std::string before = ReadFileBytes(dir / c.log);
    const Outcome run = Cli({"station", "three.lst", "--port", dir / "bay", "--log", c.log}, dir.path());
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(ReadFileBytes(dir / c.log), before);
  }
}

// A log the file system takes no more records into: the module programmed
// is neither shown nor counted as passed, has no JSON record, and the
// station stops with a status that says so. The full disk is a limit on
// the size of the files orvel-cli writes, just above the log's old
// records.
TEST_F(CliStationTest, AModuleWhoseRecordTheDiskRefusesIsNotShownAsPassed) {
  ThreeSounds();
  const std::string bay = dir / "bay";
  Fixture(bay, false);
  constexpr rlim_t kFull = 64 * 1024;
  const std::string old = "{\"time\":\"2025-03-01T08:04:05Z\",\"port\":\"the last shift's\"}\n";
  std::string records;
  while (records.size() + old.size() < kFull - 64) records += old;
  WriteFileBytes(dir / "line.log", records);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit full = before;
  full.rlim_cur = kFull;
  // Inherited by orvel-cli: a write past the limit fails rather than
  // ending the process.
  const sighandler_t xfsz = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
  CliRun cli({"station", "three.lst", "--port", bay, "--log", "line.log", "--json"}, dir.path());
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, xfsz);
  const Outcome run = cli.Wait();
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "");
  const std::vector<std::string> events = PortEvents(run.err, bay);
  ASSERT_EQ(events.size(), 3u) << run.err;
  EXPECT_TRUE(std::regex_match(events[2], std::regex("NOT LOGGED [0-9]+\\.[0-9] s: programmed, verified, its record "
                                                     "not written")))
      << events[2];
  EXPECT_NE(run.err.find("line.log: the record of the module on " + bay + " was not written; the station stops\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("\norvel-cli station: 0 modules passed, 0 failed, 1 programmed but not logged, yield 0.0 %"),
            std::string::npos)
      << run.err;
}

// SIGINT while pages go: every port ends within about a second, the
// module being programmed ends as stopped in the log, and the exit status
// says a module did not pass.
TEST_F(CliStationTest, ASignalMidDownloadStopsEveryPortAndLogsTheModuleStopped) {
  WriteFileBytes(dir / "long1.bin", SoundFileBytes(1, 150, 4));
  WriteFileBytes(dir / "long2.bin", SoundFileBytes(3, 150, 5));
  const std::string busy = dir / "bay0", idle = dir / "bay1";
  ModuleSim& sim = Fixture(busy, false, [](SimOptions& o) { o.pace = true; });
  Fixture(idle, true);
  CliRun cli({"station", "long1.bin", "long2.bin", "--port", busy, "--port", idle, "--log", "line.jsonl"}, dir.path());
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (sim.DownloadUnderWay().pages.size() < 40 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  ASSERT_GE(sim.DownloadUnderWay().pages.size(), 40u);
  const auto asked = std::chrono::steady_clock::now();
  kill(cli.Pid(), SIGINT);
  const Outcome run = cli.Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms);
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<std::string> log = SplitLines(ReadFileBytes(dir / "line.jsonl"));
  ASSERT_EQ(log.size(), 1u) << ReadFileBytes(dir / "line.jsonl");
  const QJsonObject record = QJsonDocument::fromJson(QByteArray::fromStdString(log[0])).object();
  EXPECT_EQ(record["port"].toString().toStdString(), busy);
  EXPECT_EQ(record["result"].toString(), "STOPPED");
  EXPECT_EQ(record["error"].toString().toStdString(), kDownloadStopped);
  EXPECT_EQ(record["cause"].toString().toStdString(), kEmptied);
  const std::vector<std::string> events = PortEvents(run.err, busy);
  ASSERT_FALSE(events.empty()) << run.err;
  EXPECT_EQ(events.back().rfind("STOPPED ", 0), 0u) << events.back();
  EXPECT_NE(run.err.find("\norvel-cli station: 0 modules passed, 1 failed, yield 0.0 %, "), std::string::npos)
      << run.err;
}

// --json into a pipe whose reader has gone (as after `| head -c 10`): the
// first record meets it while the other port's module is being programmed.
// The station says so once, finishes and logs that module, ends the idle
// port and stops by itself with exit status 1.
TEST_F(CliStationTest, AClosedJsonPipeFinishesAndLogsTheModuleUnderWayThenStops) {
  WriteFileBytes(dir / "long1.bin", SoundFileBytes(1, 150, 4));
  WriteFileBytes(dir / "long2.bin", SoundFileBytes(3, 150, 5));
  const std::string slow = dir / "bay0", quick = dir / "bay1";
  // Paced at the lowest rate, its pages take about 30 s after its erase
  // wait; the other module is placed once they have begun.
  const auto at57600 = [](SimOptions& o) { o.baud = 57600; };
  ModuleSim& busy = Fixture(slow, false, [&](SimOptions& o) { at57600(o), o.pace = true; });
  ModuleSim& next = Fixture(quick, true, at57600);
  CliRun cli({"station", "long1.bin", "long2.bin", "--ports", slow + "," + quick, "--baud", "57600", "--json", "--log",
              "line.csv"},
             dir.path(), false, false, 0, OutTo::ClosedPipe);
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (busy.DownloadUnderWay().pages.empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(busy.DownloadUnderWay().pages.empty()) << cli.ErrSoFar();
  next.Place(true);
  const Outcome run = cli.Wait();
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(Count(run.err, "orvel-cli: standard output: Broken pipe\n"), 1u) << run.err;
  const std::vector<std::vector<std::string>> log = CsvRecords(ReadFileBytes(dir / "line.csv"));
  ASSERT_EQ(log.size(), 3u) << ReadFileBytes(dir / "line.csv");
  // One record for each port, in whichever order their modules ended.
  const std::vector<std::string>& slowRecord = Field(log[1], "port") == slow ? log[1] : log[2];
  const std::vector<std::string>& quickRecord = Field(log[1], "port") == slow ? log[2] : log[1];
  EXPECT_EQ(Field(slowRecord, "port"), slow);
  EXPECT_EQ(Field(quickRecord, "port"), quick);
  for (const auto& record : {log[1], log[2]}) EXPECT_EQ(Field(record, "result"), "PASS");
  const int pages = 16 + 150 + 150;
  EXPECT_EQ(CommandFrames(busy), (std::vector<int>{pages, 0}));
  EXPECT_TRUE(Holds(busy, pages, Field(slowRecord, "sha256")));
  EXPECT_EQ(PortEvents(run.err, slow).back().rfind("PASS ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("\norvel-cli station: 2 modules passed, 0 failed, yield 100.0 %, "), std::string::npos)
      << run.err;
}

// --port all: a serial device plugged in after the start joins and its
// module is programmed; one that vanishes shows as absent. The devices are
// looked for in the folder ORVEL_SERIAL_DIR names.
TEST_F(CliStationTest, PortAllTakesAFixturePluggedInLaterAndTellsOneUnplugged) {
  ThreeSounds();
  const std::string devices = dir / "devices";
  std::filesystem::create_directory(devices);
  setenv("ORVEL_SERIAL_DIR", devices.c_str(), 1);
  const std::string early = devices + "/ttyUSB1", late = devices + "/ttyUSB0";
  Fixture(early, true);
  CliRun cli({"station", "three.lst", "--port", "all", "--count", "1", "--log", "line.csv"}, dir.path());
  ASSERT_TRUE(WaitForEvents(cli, early, "waiting", 1)) << cli.ErrSoFar();
  fixtures.clear();  // unplugged: its device is gone
  ASSERT_TRUE(WaitForEvents(cli, early, "absent: no such device", 1)) << cli.ErrSoFar();
  ModuleSim& sim = Fixture(late, false);
  const Outcome run = cli.Wait();
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> events = PortEvents(run.err, late);
  ASSERT_EQ(events.size(), 3u) << run.err;
  EXPECT_EQ(events[0], "waiting");
  EXPECT_EQ(events[1], "placed: 4 Mbit at 115200 baud");
  EXPECT_EQ(events[2].rfind("PASS ", 0), 0u) << events[2];
  const std::vector<std::vector<std::string>> log = CsvRecords(ReadFileBytes(dir / "line.csv"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(Field(log[1], "port"), late);
  EXPECT_EQ(Field(log[1], "result"), "PASS");
  EXPECT_TRUE(Holds(sim, 24, Field(log[1], "sha256")));
}

// On a terminal: one screen redrawn in place, the set with its digest at
// its head, the result in colour and the bell with it.
TEST_F(CliStationTest, OnATerminalOneScreenIsRedrawnInPlace) {
  ThreeSounds();
  const std::string bay = dir / "bay";
  Fixture(bay, false);
  const char* term = std::getenv("TERM");
  const std::string termBefore = term ? term : "";
  setenv("TERM", "xterm", 1);
  unsetenv("NO_COLOR");
  CliRun cli({"station", "three.lst", "--port", bay, "--count", "1", "--log", "line.csv"}, dir.path(), true);
  const Outcome run = cli.Wait();
  if (term)
    setenv("TERM", termBefore.c_str(), 1);
  else
    unsetenv("TERM");
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string sha256 = Field(CsvRecords(ReadFileBytes(dir / "line.csv")).at(1), "sha256");
  // Every screen: the cursor back to the first of its three lines, each
  // line erased and written again.
  const std::string head = "\r\x1b[2Korvel-cli station  set three.lst: 3 sounds, 24 pages, any model, SHA-256 " + sha256;
  const std::size_t screens = Count(run.err, head);
  EXPECT_GE(screens, 4u) << run.err;
  EXPECT_EQ(Count(run.err, "\x1b[3A" + std::string("\x1b[?7l") + head), screens - 1) << run.err;
  EXPECT_NE(run.err.find("\x1b[32mPASS "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("下载进度： [####"), std::string::npos) << run.err;
  EXPECT_EQ(Count(run.err, "\a"), 1u);
  // No event lines; the cursor shown again before the totals.
  EXPECT_EQ(PortEvents(run.err, bay), std::vector<std::string>{});
  EXPECT_NE(run.err.find("\x1b[?25horvel-cli station: 1 module passed, 0 failed, yield 100.0 %"), std::string::npos)
      << run.err;
}

// A row cut at a terminal's edge: whole when it fits, else cut at a
// character and ended with "…" in the last column; a Chinese character
// (two columns) is never split, a colour takes no column and is ended.
TEST(TextColumnsTest, ARowCutAtTheEdgeEndsWithAnEllipsis) {
  const std::string pass = "\x1b[32mPASS 1.0 s\x1b[0m";
  const struct {
    std::string text;
    std::size_t columns;
    std::string cut;
  } cases[] = {
      {"port0  waiting", 14, "port0  waiting"},
      {"port0  waiting", 13, "port0  waiti…"},
      {"SHA-256 ab5", 10, "SHA-256 a…"},
      {"失败：第20页", 13, "失败：第20页"},
      {"失败：第20页", 6, "失败…"},  // the third character would take columns 5 and 6
      {"ok " + pass, 14, "ok " + pass},
      {"ok " + pass, 8, "ok \x1b[32mPASS…\x1b[0m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " in " + std::to_string(c.columns));
    EXPECT_EQ(CutToColumns(c.text, c.columns), c.cut);
    EXPECT_LE(TextColumns(CutToColumns(c.text, c.columns)), c.columns);
  }
}

// A terminal as it shows what it is sent: a window of lines over its
// scrollback, the ANSI sequences orvel-cli uses, automatic wrapping on or
// off, and a resize that rewraps every line to the new width, as most
// terminals do. Chinese characters take two columns.
class Terminal {
 public:
  Terminal(std::size_t lines, std::size_t columns) : lines_(lines), columns_(columns), rows_(lines, Blank()) {}

  void Write(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        std::size_t end = i + 2;
        while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
        Control(bytes.substr(i + 2, end - i - 2), end < bytes.size() ? bytes[end] : '\0');
        i = end + 1;
      } else if (c == '\r') {
        column_ = 0, ++i;
      } else if (c == '\n') {  // the terminal's line discipline adds the carriage return
        column_ = 0, LineFeed(), ++i;
      } else if (c < 0x20) {
        ++i;
      } else {
        const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        Put(bytes.substr(i, length), length == 3 && c >= 0xE3 ? 2 : 1);
        i += length;
      }
    }
  }

  // The window made lines by columns: each line rewrapped, the cursor's
  // line kept at the bottom of the window and those below it (blank) gone.
  void Resize(std::size_t lines, std::size_t columns) {
    const std::size_t cursor = Top() + line_;
    std::vector<Row> rows;
    std::size_t cursorTo = 0;
    for (std::size_t r = 0; r <= cursor; ++r) {
      Row cells = rows_[r];
      while (!cells.empty() && cells.back() == " ") cells.pop_back();
      if (r == cursor) cursorTo = rows.size();
      Row piece;
      for (const std::string& cell : cells) {
        if (piece.size() == columns) rows.push_back(std::exchange(piece, {}));
        piece.push_back(cell);
      }
      piece.resize(columns, " ");
      rows.push_back(piece);
    }
    rows.resize(cursorTo + 1);
    while (rows.size() < lines) rows.insert(rows.begin(), Row(columns, " "));
    rows_ = rows;
    lines_ = lines, columns_ = columns, scrolled_ = 0;
    line_ = lines - 1, column_ = std::min(column_, columns - 1);
  }

  // The window's lines, without their trailing blanks.
  std::vector<std::string> Window() const {
    std::vector<std::string> window;
    for (std::size_t r = Top(); r < rows_.size(); ++r) {
      std::string text;
      for (const std::string& cell : rows_[r]) text += cell;
      window.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
    }
    return window;
  }
  // Lines the window scrolled up since the start or the last resize.
  std::size_t Scrolled() const { return scrolled_; }

 private:
  using Row = std::vector<std::string>;  // a cell each; "" behind a wide character
  Row Blank() const { return Row(columns_, " "); }
  std::size_t Top() const { return rows_.size() - lines_; }
  Row& Line() { return rows_[Top() + line_]; }

  void LineFeed() {
    if (line_ + 1 < lines_)
      ++line_;
    else
      rows_.push_back(Blank()), ++scrolled_;
  }
  void Put(const std::string& character, std::size_t width) {
    if (column_ + width > columns_) {
      if (wrap_) {
        column_ = 0, LineFeed();
      } else {
        column_ = columns_ - width;
      }
    }
    Line()[column_] = character;
    if (width == 2) Line()[column_ + 1] = "";
    column_ += width;
  }
  void Control(const std::string& parameters, char final) {
    const int n = parameters.empty() || parameters[0] == '?' ? 1 : std::atoi(parameters.c_str());
    switch (final) {
      case 'A': line_ -= std::min<std::size_t>(line_, static_cast<std::size_t>(std::max(n, 1))); break;
      case 'H': line_ = column_ = 0; break;
      case 'K': Line() = Blank(); break;
      case 'J':
        std::fill(Line().begin() + static_cast<std::ptrdiff_t>(std::min(column_, columns_)), Line().end(), " ");
        for (std::size_t r = line_ + 1; r < lines_; ++r) rows_[Top() + r] = Blank();
        break;
      case 'h':
      case 'l':
        if (parameters == "?7") wrap_ = final == 'h';
        break;
      default: break;  // colours, the cursor shown or hidden
    }
  }

  std::size_t lines_, columns_;
  std::vector<Row> rows_;  // the scrollback, then the window's lines
  std::size_t line_ = 0, column_ = 0;
  bool wrap_ = true;
  std::size_t scrolled_ = 0;
};

// Many ports on a small terminal, then the terminal resized: the screen
// stays in the window, the set and the totals at its top, the ports that
// do not fit summed up in its last line, every row cut at the window's edge
// ending with "…"; after the resize one screen again from the window's top,
// nothing of the one before left above it.
TEST_F(CliStationTest, OnASmallOrResizedTerminalTheScreenFitsTheWindow) {
  ThreeSounds();
  std::string ports;
  for (int i = 0; i < 25; ++i) ports += (i ? "," : "") + dir / ("p" + std::to_string(i));
  const char* term = std::getenv("TERM");
  const std::string termBefore = term ? term : "";
  setenv("TERM", "xterm", 1);
  const winsize window{12, 100, 0, 0};
  CliRun cli({"station", "three.lst", "--ports", ports}, dir.path(), true, false, 0, OutTo::File, &window);
  if (term)
    setenv("TERM", termBefore.c_str(), 1);
  else
    unsetenv("TERM");
  Terminal screen(12, 100);
  const auto fitted = [&](std::size_t lines, std::size_t columns) {
    const std::vector<std::string> shown = screen.Window();
    EXPECT_EQ(screen.Scrolled(), 0u);
    ASSERT_EQ(shown.size(), lines);
    EXPECT_EQ(shown[0].rfind("orvel-cli station  set three.lst: 3 sounds, 24 pages", 0), 0u) << shown[0];
    EXPECT_TRUE(std::regex_search(shown[1], std::regex("^0 modules passed, 0 failed  [0-9]+:[0-9]{2}:[0-9]{2}")))
        << shown[1];
    EXPECT_TRUE(std::regex_match(shown[lines - 2], std::regex("… [0-9]+ more ports: .*"))) << shown[lines - 2];
    EXPECT_EQ(shown[lines - 1], "");
    for (const std::string& line : shown) {
      std::size_t width = 0;
      for (std::size_t i = 0; i < line.size(); ++i)
        width += (line[i] & 0xC0) != 0x80 ? 1 + (static_cast<unsigned char>(line[i]) >= 0xE3) : 0;
      if (width >= columns) {
        EXPECT_EQ(line.substr(line.size() - 3), "…") << line;
      }
    }
  };
  // A few redraws of the clock, and on a loaded machine as long as the
  // first screen takes to come.
  const auto redrawn = [&](std::size_t lines) {
    std::this_thread::sleep_for(3s);
    screen.Write(cli.TerminalSince());
    const auto drawn = [&] {
      const std::vector<std::string> shown = screen.Window();
      return shown[0].rfind("orvel-cli station", 0) == 0 && shown[lines - 2].rfind("… ", 0) == 0;
    };
    for (int i = 0; i < 40 && !drawn(); ++i) {
      std::this_thread::sleep_for(500ms);
      screen.Write(cli.TerminalSince());
    }
  };
  redrawn(12);
  fitted(12, 100);
  cli.ResizeTerminal(20, 60);
  screen.Resize(20, 60);
  redrawn(20);
  fitted(20, 60);
  kill(cli.Pid(), SIGINT);
  EXPECT_EQ(cli.Wait().status, 0);
}

}  // namespace
