/*
 * Builds a guest image, boots it in a QEMU child process and drives it over two channels: commands
 * and their output pass through pipes to the serial console, while devices are plugged and wired
 * through the QMP monitor socket. A reader thread splits the console into stamped lines under mu_
 * and wakes Start and Wait, which look for the "@@" markers in them. The monitor's buffer, replies
 * and events have no lock, so monitor calls must not overlap. Start has to succeed before commands
 * are sent or devices plugged.
 */
#include "tests/vm/guest.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using Clock = std::chrono::steady_clock;

// Boot takes 4 s on an idle machine and five times that on a loaded one;
// the image's first build fetches some 75 MB.
constexpr auto kBootTimeout = std::chrono::seconds(240);

// Starts a program that dies with this process (a test program that crashes
// or is killed leaves no guest running), with standard input from in and
// standard output and error to out where they are not -1.
bool Spawn(const std::vector<std::string>& argv, int in, int out, pid_t* pid) {
  // Filled before the fork, so the child allocates nothing between fork and exec. The pointers
  // lead into argv's strings, which outlive the call.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return false;
  // The death signal is tied to the thread that forked, not to the whole process, so Start must
  // run on a thread that lives as long as the guest is needed.
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // dup2 gives a copy without the close-on-exec flag, so the program keeps 0, 1 and 2 while the
    // O_CLOEXEC originals vanish at the exec.
    if (in >= 0) ::dup2(in, 0);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  *pid = child;
  // True means just that the fork worked. A program that could not be executed shows up later, as
  // a child that ended with status 127.
  return true;
}

}  // namespace

// Each line gets its own newline, the last one too: "a" and "b" give "a\nb\n", and no lines give
// an empty text.
std::string GuestRun::Text() const {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

Guest::Guest(GuestOptions options) : o_(std::move(options)) {}

Guest::~Guest() { Stop(); }

double Guest::Now() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }

bool Guest::Start(std::string* error) {
  started_ = Clock::now();
  // A guest that is gone fails the next command or monitor call, not the
  // whole program.
  ::signal(SIGPIPE, SIG_IGN);
  std::filesystem::create_directories(o_.workDir);
  const std::string image = o_.workDir + "/guest";
  const std::string buildLog = o_.workDir + "/make_guest.log";
  {
    const int log = ::open(buildLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_t pid = -1;
    int status = -1;
    const bool spawned =
        Spawn({o_.makeGuest, o_.cacheDir, image, o_.cli, o_.setBase, o_.filesDir}, -1, log, &pid);
    if (log >= 0) ::close(log);
    // The build is waited for without a time limit. A builder that could not be executed fails
    // here too, through its status 127.
    if (!spawned || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::ifstream in(buildLog);
      *error = "the guest's image could not be made (" + buildLog + "):\n" +
               std::string(std::istreambuf_iterator<char>(in), {});
      return false;
    }
  }

  const std::string qmpPath = o_.workDir + "/qmp.sock";
  // A socket file left in the same folder by an earlier run must not be what the connect loop
  // below finds.
  std::filesystem::remove(qmpPath);
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    *error = "no pipe for the console";
    return false;
  }
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    *error = "no pipe for the console";
    return false;
  }
  // No network, no display, one processor: the guest needs only its lines.
  // The 16550As wait on null lines until a case wires them.
  const std::vector<std::string> argv = {
      "qemu-system-x86_64", "-accel", "tcg", "-m", "128", "-smp", "1", "-nodefaults", "-display", "none",
      "-no-reboot", "-kernel", image + "/vmlinux", "-initrd", image + "/initramfs.cpio",
      "-append", "console=ttyS0 quiet panic=-1", "-serial", "stdio",
      "-device", "qemu-xhci,id=xhci,addr=0x5",
      "-chardev", "null,id=c1", "-device", "isa-serial,index=1,chardev=c1,baudbase=460800",
      "-chardev", "null,id=c2", "-device", "isa-serial,index=2,chardev=c2",
      "-qmp", "unix:" + qmpPath + ",server=on,wait=off"};
  // The parent closes its copies of the child's ends right after this. With out[1] still open
  // here, the reader would never see the end of the console when QEMU ends, and Stop would hang in
  // its join.
  const bool spawned = Spawn(argv, in[0], out[1], &pid_);
  ::close(in[0]);
  ::close(out[1]);
  toGuest_ = in[1];
  fromGuest_ = out[0];
  if (!spawned) {
    *error = "qemu-system-x86_64 could not be started (is qemu-system-x86 installed?)";
    return false;
  }
  log_.open(o_.workDir + "/console.log", std::ios::trunc);
  // The thread uses started_, fromGuest_ and log_, so all three are set before it starts.
  reader_ = std::thread([this] { ReadConsole(); });

  {
    std::unique_lock lock(mu_);
    bool failed = false;
    // Each wake scans the console from its first line. A "@@ failed" line is remembered but does
    // not end the wait, so the init's later lines still reach the error text; a "@@ ready" line or
    // a closed console does end it.
    const bool ready = cv_.wait_for(lock, kBootTimeout, [&] {
      if (consoleClosed_) return true;
      for (const Line& line : console_) {
        failed = failed || line.text.rfind("@@ failed", 0) == 0;
        if (line.text.rfind("@@ ready", 0) == 0) return true;
      }
      return false;
    });
    if (!ready || consoleClosed_ || failed) {
      // ConsoleTail takes mu_ itself through Console, and the mutex is not recursive, so holding
      // the lock here would deadlock.
      lock.unlock();
      *error = std::string(!ready ? "the guest did not boot in time"
                           : failed ? "the guest's init failed (its \"@@ failed\" lines)"
                                    : "QEMU ended before the guest was ready") +
               "; its console:\n" + ConsoleTail(80);
      return false;
    }
  }

  // QEMU may not have its socket ready yet: 100 tries with 50 ms between them allow about 5 s.
  for (int tries = 0; tries < 100 && qmp_ < 0; ++tries) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", qmpPath.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      qmp_ = fd;
    } else {
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // QMP accepts no other command until qmp_capabilities has ended its negotiation phase.
  if (qmp_ < 0 || !Qmp("qmp_capabilities", nlohmann::json::object(), error)) {
    if (error->empty()) *error = "QEMU's monitor did not answer at " + qmpPath;
    return false;
  }
  return true;
}

// The order matters: QEMU must be gone before the join, since the reader leaves its loop when the
// pipe's writing end closes, and the descriptors are closed after the join because the reader
// still uses one. On a guest that never started each step finds nothing to do.
void Guest::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    bool ended = false;
    // 100 waits of 50 ms give QEMU about 5 s to end by itself before it is killed.
    for (int i = 0; i < 100 && !ended; ++i) {
      ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
  for (int* fd : {&toGuest_, &fromGuest_, &qmp_})
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
}

void Guest::ReadConsole() {
  // Carries an unfinished line from one read to the next: "ab" and then "c\n" become the single
  // line "abc".
  std::string partial;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fromGuest_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // One stamp serves all lines completed by this read; a line is dated by the arrival of its
    // newline, not of its first byte.
    const double at = Now();
    std::lock_guard lock(mu_);
    for (ssize_t i = 0; i < n; ++i) {
      // A carriage return left in would make Wait's exact comparison with the begin marker fail.
      if (buf[i] == '\r') continue;
      if (buf[i] != '\n') {
        partial += buf[i];
        continue;
      }
      console_.push_back({at, partial});
      Keep(console_.back());
      partial.clear();
    }
    cv_.notify_all();
  }
  std::lock_guard lock(mu_);
  if (!partial.empty()) console_.push_back({Now(), partial});
  consoleClosed_ = true;
  cv_.notify_all();
}

// Called with mu_ held. The flush after each line keeps console.log current even if the test
// program dies.
void Guest::Keep(const Line& line) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%8.3f] ", line.at);
  log_ << stamp << line.text << '\n' << std::flush;
}

std::string Guest::Console() const {
  std::lock_guard lock(mu_);
  std::string text;
  char stamp[32];
  for (const Line& line : console_) {
    std::snprintf(stamp, sizeof stamp, "[%8.3f] ", line.at);
    text += stamp + line.text + "\n";
  }
  return text;
}

std::string Guest::ConsoleTail(std::size_t lines) const {
  const std::string all = Console();
  std::size_t pos = all.size();
  for (std::size_t n = 0; n <= lines && pos > 0; ++n) pos = all.rfind('\n', pos - 1);
  return pos == std::string::npos ? all : all.substr(pos + 1);
}

int Guest::Send(const std::string& command) {
  const int number = nextCommand_++;
  // A guest that is gone shows in Wait as a command without an end.
  const std::string line = std::to_string(number) + " " + command + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(toGuest_, line.data() + done, line.size() - done);
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  return number;
}

// Scans the kept console from the start, so a command can be waited for late, or again after a
// timeout. With a timeout of 0 it looks once at what has already come. Without an end marker the
// status stays -1 and a closing note is added to the lines.
GuestRun Guest::Wait(int number, std::chrono::seconds timeout) {
  const std::string begin = "@@ begin " + std::to_string(number);
  // The trailing space keeps command 1 from matching the end of command 12: "@@ end 1 " does not
  // occur in "@@ end 12 0".
  const std::string end = "@@ end " + std::to_string(number) + " ";
  GuestRun run;
  std::unique_lock lock(mu_);
  // Kept across wakes, so each line is taken once. It is an index because console_ may reallocate
  // while the wait has released the lock.
  std::size_t from = 0;
  bool began = false;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    for (; from < console_.size(); ++from) {
      const Line& line = console_[from];
      if (!began) {
        began = line.text == begin;
        continue;
      }
      // Output left without its newline (a progress bar cut short) comes
      // on the end's line, before it.
      if (const std::size_t at = line.text.find(end); at != std::string::npos) {
        // For command 7, "50%@@ end 7 0" gives the output line "50%" and status 0.
        if (at > 0) run.lines.push_back(line.text.substr(0, at));
        run.status = std::atoi(line.text.c_str() + at + end.size());
        run.endedAt = line.at;
        return run;
      }
      run.lines.push_back(line.text);
    }
    // Checked after the scan: the reader sets consoleClosed_ under the same lock as its last line,
    // so nothing that arrived before the close is missed.
    if (consoleClosed_ || cv_.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  run.lines.push_back("(no end of command " + std::to_string(number) + " came: the guest is stuck or gone)");
  return run;
}

// True means that bytes came, not that a message is complete; an unfinished one stays in
// qmpBuffer_ for the next call. A timeout returns false and leaves the monitor usable, while an
// end of file or a read error other than EINTR closes it for good.
bool Guest::ReadQmp(std::chrono::milliseconds timeout) {
  if (qmpClosed_) return false;
  pollfd pfd{qmp_, POLLIN, 0};
  if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char buf[4096];
  const ssize_t n = ::read(qmp_, buf, sizeof buf);
  if (n <= 0) {
    qmpClosed_ = n == 0 || errno != EINTR;
    return false;
  }
  qmpBuffer_.append(buf, static_cast<std::size_t>(n));
  std::size_t eol;
  while ((eol = qmpBuffer_.find('\n')) != std::string::npos) {
    // Parsing without exceptions turns a malformed line into a value that contains no key, so it
    // is dropped, as is the monitor's greeting, which is neither event nor reply.
    const nlohmann::json message = nlohmann::json::parse(qmpBuffer_.substr(0, eol), nullptr, false);
    qmpBuffer_.erase(0, eol + 1);
    if (message.contains("event")) events_.push_back(message["event"].get<std::string>());
    else if (message.contains("return") || message.contains("error")) qmpReplies_.push_back(message);
  }
  return true;
}

bool Guest::Qmp(const std::string& execute, const nlohmann::json& arguments, std::string* error) {
  // Each request carries its own id, so that a late answer to an earlier
  // one is never taken for this one's.
  const int id = ++qmpRequests_;
  nlohmann::json request = {{"execute", execute}, {"id", id}};
  if (!arguments.empty()) request["arguments"] = arguments;
  const std::string text = request.dump() + "\n";
  if (qmpClosed_ || ::write(qmp_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    if (error) *error = execute + ": QEMU's monitor is gone";
    return false;
  }
  const auto answered = [&] {
    // Ids start at 1, so a reply without an id reads as 0 and matches no request.
    return std::find_if(qmpReplies_.begin(), qmpReplies_.end(),
                        [id](const nlohmann::json& r) { return r.value("id", 0) == id; });
  };
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (answered() == qmpReplies_.end() && !qmpClosed_ && Clock::now() < deadline)
    ReadQmp(std::chrono::milliseconds(100));
  const auto found = answered();
  if (found == qmpReplies_.end()) {
    if (error) *error = execute + (qmpClosed_ ? ": QEMU's monitor is gone" : ": QEMU's monitor did not answer");
    return false;
  }
  // Copied before the clear, which destroys the element found points to. The clear also drops late
  // replies to earlier requests.
  const nlohmann::json reply = *found;
  qmpReplies_.clear();
  if (reply.contains("error")) {
    if (error) *error = execute + ": " + reply["error"].value("desc", reply.dump());
    return false;
  }
  return true;
}

// Looks first at events that ReadQmp queued while Qmp was waiting for a reply. A match also
// discards the older events before it.
bool Guest::WaitEvent(const std::string& event, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    for (auto it = events_.begin(); it != events_.end(); ++it)
      if (*it == event) {
        events_.erase(events_.begin(), it + 1);
        return true;
      }
    if (Clock::now() >= deadline || qmpClosed_) return false;
    ReadQmp(std::chrono::milliseconds(100));
  }
}

bool Guest::PlugAdapter(const std::string& terminal, std::string* error) {
  // The ids c0 and ser0 and the USB port are fixed, so one adapter fits at a time and the old one
  // has to go first.
  if (adapterIn_ && !PullAdapter(error)) return false;
  const nlohmann::json backend = {{"type", "serial"}, {"data", {{"device", terminal}}}};
  if (!Qmp("chardev-add", {{"id", "c0"}, {"backend", backend}}, error)) return false;
  if (!Qmp("device_add",
           {{"driver", "usb-serial"}, {"id", "ser0"}, {"bus", "xhci.0"}, {"port", "1"}, {"serial", "FT000001"},
            {"chardev", "c0"}},
           error)) {
    // The line goes too, so that the next plug can make it again.
    Qmp("chardev-remove", {{"id", "c0"}}, nullptr);
    return false;
  }
  adapterIn_ = true;
  return true;
}

bool Guest::PullAdapter(std::string* error) {
  if (!adapterIn_) return true;
  // Cleared before the request, so an old DEVICE_DELETED cannot pass for this one. Clearing after
  // it could lose an event that came along with the reply.
  events_.clear();
  if (!Qmp("device_del", {{"id", "ser0"}}, error)) return false;
  if (!WaitEvent("DEVICE_DELETED", std::chrono::seconds(10))) {
    if (error) *error = "QEMU did not take the adapter away";
    return false;
  }
  adapterIn_ = false;
  // Its line is free once the device is gone; the next plug brings another.
  return Qmp("chardev-remove", {{"id", "c0"}}, error);
}

// Swaps the backend behind a UART that stays in the guest, so its device name there does not
// change. A name other than kFastUart selects c2, the PC's own UART.
bool Guest::WireUart(const std::string& uart, const std::string& terminal, std::string* error) {
  const nlohmann::json backend = terminal.empty()
                                     ? nlohmann::json{{"type", "null"}, {"data", nlohmann::json::object()}}
                                     : nlohmann::json{{"type", "serial"}, {"data", {{"device", terminal}}}};
  return Qmp("chardev-change", {{"id", uart == kFastUart ? "c1" : "c2"}, {"backend", backend}}, error);
}
