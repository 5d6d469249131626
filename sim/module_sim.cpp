/*
 * Plays a serial flash module on the master side of a pseudo-terminal: it answers a probe byte,
 * stores downloaded pages in a flash image and streams the image back on an upload command. Start
 * builds the device and launches Loop, whose thread passes incoming bytes through Heard and Take
 * to the idle or receiving parser, or sends a page per turn while streaming. Place and Remove
 * queue changes for that thread and wake it through a pipe. The mutex guards the flash, the
 * counters and the records that other threads read, while the parser state belongs to the loop.
 */
#include "sim/module_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "files/json_line.h"
#include "link/frames.h"
#include "link/uart.h"

namespace {

// While the device is closed, poll on it returns at once with a hangup; this wait between looks
// keeps the loop from spinning.
constexpr int kHangupPollMs = 5;
constexpr int kIdlePollMs = 200;
constexpr int kLateReads = 4;
constexpr std::size_t kReadChunk = 512;
constexpr uint8_t kErased = 0xFF;
// A gap in the traffic longer than this is the line falling idle; shorter
// ones are the stand-in's own scheduling.
constexpr std::chrono::milliseconds kIdleLine(2);

}  // namespace

ModuleSim::ModuleSim(SimOptions options) : o_(std::move(options)) {}

ModuleSim::~ModuleSim() { Stop(); }

// Code 2 gives 4 * 512 = 2048 pages, which at 256 bytes each are 4 Mbit. Code 6 gives 32768, so
// page numbers still fit the 16 bits of a frame.
int ModuleSim::CapacityPages() const { return (1 << o_.capacityCode) * 512; }

bool ModuleSim::Start(std::string* error) {
  auto fail = [&](const std::string& what) {
    // The text is made before Stop runs, because the calls in Stop can change errno. Stop copes
    // with a start that got only part of the way.
    if (error) *error = what + ": " + std::strerror(errno);
    Stop();
    return false;
  };
  if (o_.capacityCode < 2 || o_.capacityCode > 6) {
    errno = EINVAL;
    return fail("capacity code");
  }
  // Non-blocking, so that the loop waits in poll, where the wake pipe can reach it, and not in a
  // read or write.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return fail("pseudo-terminal");
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) return fail("ptsname");
  devicePath_ = name;
  // Settings a tool finds before it sets its own, and must leave behind.
  termios t{};
  ::tcgetattr(master_, &t);
  ::cfmakeraw(&t);
  ::cfsetispeed(&t, B9600);
  ::cfsetospeed(&t, B9600);
  if (::tcsetattr(master_, TCSANOW, &t) != 0) return fail("line settings");
  // Both ends are non-blocking: DrainWake reads until nothing is left, and a writer is not held up
  // by a full pipe.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return fail("pipe");

  const std::size_t bytes = static_cast<std::size_t>(CapacityPages()) * kPageBytes;
  bool kept = false;  // a module with contents of its own, not a new one
  {
    std::lock_guard lock(mu_);
    // An image given through SetFlash before the start wins over the file. A missing or empty file
    // leaves flash_ empty, which counts as a new module; a short image is filled up with 0xFF and
    // a long one cut.
    if (flash_.empty() && !o_.flashPath.empty()) {
      std::ifstream in(o_.flashPath, std::ios::binary);
      flash_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    kept = !flash_.empty();
    flash_.resize(bytes, kErased);
  }
  SaveFlash();

  if (!o_.linkPath.empty()) {
    struct stat st {};
    if (::lstat(o_.linkPath.c_str(), &st) == 0) {
      // Only a symbolic link is replaced; a real file or directory at the path makes the start
      // fail and stays as it is.
      if (!S_ISLNK(st.st_mode)) {
        errno = EEXIST;
        return fail(o_.linkPath);
      }
      ::unlink(o_.linkPath.c_str());
    }
    if (::symlink(devicePath_.c_str(), o_.linkPath.c_str()) != 0) return fail(o_.linkPath);
  }
  Report(JsonLine({{"event", "ready"},
                   {"device", devicePath_},
                   {"link", o_.linkPath},
                   {"baud", o_.baud},
                   {"capacity_code", o_.capacityCode},
                   {"pages", CapacityPages()},
                   {"erase_ms", o_.eraseMs},
                   {"pace", o_.pace}}));
  if (!o_.absent)
    Report(JsonLine({{"event", "placed"}, {"fresh", !kept}}), [&] {
      placed_ = true;
      ++placements_;
      answerFrom_ = Clock::now() + std::chrono::milliseconds(o_.answerAfterMs);
    });
  {
    std::lock_guard lock(mu_);
    // Set before the thread exists, so that an Ask arriving between the two waits for the loop and
    // does not change the state on its own thread.
    looping_ = true;
  }
  thread_ = std::thread(&ModuleSim::Loop, this);
  return true;
}

void ModuleSim::Stop() {
  // The flag goes up before the wake byte is written, so the loop finds it when it wakes. The
  // descriptors are closed only after the join, as the loop uses them until then. A second call
  // finds nothing left to do.
  stopping_ = true;
  if (wake_[1] >= 0) {
    const char c = 0;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(mu_);
    looping_ = false;
  }
  cv_.notify_all();
  if (!o_.linkPath.empty() && !devicePath_.empty()) {
    char target[128] = {};
    const ssize_t n = ::readlink(o_.linkPath.c_str(), target, sizeof target - 1);
    // The link goes only if it still points to this device; another instance may have put its own
    // there since.
    if (n > 0 && devicePath_ == target) ::unlink(o_.linkPath.c_str());
  }
  for (int* fd : {&master_, &wake_[0], &wake_[1]})
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
}

void ModuleSim::SetReporter(std::function<void(const std::string&)> reporter) {
  std::lock_guard lock(mu_);
  reporter_ = std::move(reporter);
}

std::vector<std::string> ModuleSim::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::vector<SimDownload> ModuleSim::Downloads() const {
  std::lock_guard lock(mu_);
  return downloads_;
}

// An empty record between downloads, because EndDownload moves the finished one to downloads_.
SimDownload ModuleSim::DownloadUnderWay() const {
  std::lock_guard lock(mu_);
  return current_;
}

int ModuleSim::Closes() const {
  std::lock_guard lock(mu_);
  return closes_;
}

// Keeps the count of the last upload until the next upload command sets it to zero. It takes the
// lock, so it must not be called with mu_ held.
int ModuleSim::UploadPagesSent() const {
  std::lock_guard lock(mu_);
  return uploadPages_;
}

int ModuleSim::Unread() const {
  int waiting = 0;
  return ::ioctl(master_, FIONREAD, &waiting) == 0 ? waiting : 0;
}

std::vector<uint8_t> ModuleSim::Flash() const {
  std::lock_guard lock(mu_);
  return flash_;
}

void ModuleSim::SetFlash(std::vector<uint8_t> image) {
  {
    std::lock_guard lock(mu_);
    flash_ = std::move(image);
    flash_.resize(static_cast<std::size_t>(CapacityPages()) * kPageBytes, kErased);
  }
  SaveFlash();
}

termios ModuleSim::LineSettings() const {
  termios t{};
  ::tcgetattr(master_, &t);  // the slave's settings, as the tool set them
  return t;
}

// The count is a total since construction, not a number of further closes, so the wait returns at
// once if it has been reached already.
bool ModuleSim::WaitForCloses(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return closes_ >= count; });
}

bool ModuleSim::Placed() const {
  std::lock_guard lock(mu_);
  return placed_;
}

int ModuleSim::Placements() const {
  std::lock_guard lock(mu_);
  return placements_;
}

// Waits for a state, not an event: a removal followed at once by a placement can pass unseen.
// Placements shows that one took place.
bool ModuleSim::WaitForPlaced(bool placed, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return placed_ == placed; });
}

void ModuleSim::Remove() { Ask(Change{false, false}); }

void ModuleSim::Place(bool freshFlash) { Ask(Change{true, freshFlash}); }

// The module's state is its thread's: a change asked from elsewhere waits
// until the loop has made it, so that the caller finds it done on return.
void ModuleSim::Ask(Change change) {
  std::unique_lock lock(mu_);
  changes_.push_back(change);
  // Changes are made in the order queued, so done_ reaching the ticket means this one is made:
  // with tickets 5 and 6 waiting, the first caller goes on when done_ is 5.
  const uint64_t ticket = ++asked_;
  // With no loop running nobody else would make the change, and the loop's own thread, calling
  // from a reporter, would wait for itself.
  if (!looping_ || std::this_thread::get_id() == loopId_) {
    lock.unlock();
    ApplyChanges();
    return;
  }
  changed_ = true;
  lock.unlock();
  const char c = 0;
  [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
  lock.lock();
  cv_.wait(lock, [&] { return done_ >= ticket || !looping_; });
}

void ModuleSim::ApplyChanges() {
  // Cleared before the queue is read: a change queued later sets it again and is found in this
  // pass or the next.
  changed_ = false;
  DrainWake();
  for (;;) {
    Change change;
    {
      // The lock is held only to take one change, since PutOn and TakeOff lock for themselves and
      // call the reporter.
      std::lock_guard lock(mu_);
      if (changes_.empty()) break;
      change = changes_.front();
      changes_.erase(changes_.begin());
    }
    if (change.place) PutOn(change.fresh);
    else TakeOff();
    {
      std::lock_guard lock(mu_);
      ++done_;
    }
    cv_.notify_all();
  }
}

void ModuleSim::PutOn(bool fresh) {
  TakeOff();  // the fixture holds one module
  if (fresh) {
    {
      std::lock_guard lock(mu_);
      std::fill(flash_.begin(), flash_.end(), kErased);
    }
    SaveFlash();
  }
  rx_.clear();
  Report(JsonLine({{"event", "placed"}, {"fresh", fresh}}), [&] {
    placed_ = true;
    ++placements_;
    answerFrom_ = Clock::now() + std::chrono::milliseconds(o_.answerAfterMs);
  });
}

void ModuleSim::TakeOff() {
  // Disarmed even when the fixture is empty, so that a removal due for the old module cannot take
  // off the next one.
  removeArmed_ = false;
  {
    std::lock_guard lock(mu_);
    if (!placed_) return;
  }
  // What it was doing is recorded before it shows as taken off.
  if (state_ == State::Receiving) EndDownload(false);
  if (state_ == State::Streaming) {
    Report(JsonLine({{"event", "upload"}, {"pages_sent", UploadPagesSent()}, {"closed", false}}));
    state_ = State::Idle;
  }
  rx_.clear();
  Report(JsonLine({{"event", "removed"}}), [&] { placed_ = false; });
}

bool ModuleSim::Answering() const {
  std::lock_guard lock(mu_);
  return placed_ && Clock::now() >= answerFrom_;
}

// How long a wait for the line may last: not past a removal due.
int ModuleSim::WaitMs() const {
  if (!removeArmed_) return kIdlePollMs;
  // Rounded up, so that a last fraction of a millisecond does not become a zero wait that spins.
  // With 1500 ms left the wait is 200, with 1.2 ms left it is 2.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(removeAt_ - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, kIdlePollMs));
}

// Bytes off the line: a module that is not there, or still powering up,
// takes none of them.
void ModuleSim::Heard(const uint8_t* bytes, std::size_t count) {
  // The bytes take up the line whether or not a module hears them, so pacing comes first.
  Pace(count);
  if (Answering()) Take(bytes, count, o_.pace ? lineFreeAt_ : Clock::now());
}

void ModuleSim::DrainWake() {
  char buf[64];
  while (::read(wake_[0], buf, sizeof buf) > 0) {
  }
}

// The extra change and the line are made under one lock, so no reader sees one without the other;
// alsoUnderLock must not lock mu_ itself. The reporter is copied and called after the lock is
// released, so it may call back into this object.
void ModuleSim::Report(const std::string& line, const std::function<void()>& alsoUnderLock) {
  std::function<void(const std::string&)> reporter;
  {
    std::lock_guard lock(mu_);
    if (alsoUnderLock) alsoUnderLock();
    lines_.push_back(line);
    reporter = reporter_;
  }
  if (reporter) reporter(line);
  cv_.notify_all();
}

// Locks mu_ itself, so callers must have released it. The whole image is written anew each time.
void ModuleSim::SaveFlash() {
  if (o_.flashPath.empty()) return;
  std::lock_guard lock(mu_);
  std::ofstream out(o_.flashPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(flash_.data()), static_cast<std::streamsize>(flash_.size()));
}

// A pseudo-terminal passes bytes whatever rate is set, so a wrong rate has to be found by looking
// at the settings.
bool ModuleSim::LineAtRate() const {
  termios t{};
  return ::tcgetattr(master_, &t) == 0 && UartBaudOf(cfgetospeed(&t)) == o_.baud;
}

void ModuleSim::Pace(std::size_t bytes) {
  if (!o_.pace) return;
  // The line stays busy across the stand-in's own wake-up delays: only a
  // real pause in the traffic lets it fall idle.
  const Clock::time_point now = Clock::now();
  if (now - lineFreeAt_ > kIdleLine) lineFreeAt_ = now;
  // 512 bytes at 115200 baud take 512 * 10 * 1000000 / 115200 = 44444 µs. The product is over 5
  // billion, hence the 64-bit cast.
  lineFreeAt_ += std::chrono::microseconds(static_cast<int64_t>(bytes) * 10 * 1000000 / o_.baud);
  std::this_thread::sleep_until(lineFreeAt_);
}

void ModuleSim::Loop() {
  {
    std::lock_guard lock(mu_);
    loopId_ = std::this_thread::get_id();
  }
  uint8_t buf[kReadChunk];
  while (!stopping_) {
    if (changed_) ApplyChanges();
    if (removeArmed_ && Clock::now() >= removeAt_) TakeOff();
    if (state_ == State::Streaming) {
      // At most one page per turn, so that stops, changes and a due removal are looked at between
      // pages.
      Stream();
      continue;
    }
    if (state_ == State::Receiving && o_.deafAfterCommand) {
      if (!Deaf()) break;
      continue;
    }
    pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, WaitMs()) < 0 && errno != EINTR) break;
    if (fds[1].revents) {
      DrainWake();  // a stop or a change: seen at the top
      continue;
    }
    if (fds[0].revents & POLLIN) {
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) {
        // Bytes prove that the device was opened, even if it is closed again by now, so that close
        // will be counted.
        connected_ = true;
        Heard(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    } else if (!(fds[0].revents & (POLLHUP | POLLERR))) {
      connected_ = true;  // open, or never opened yet: either way no close to see
      continue;
    }
    // Nobody holds the device: the tool closed it.
    if (connected_ && TakeLate(buf)) continue;
    // Hangup clears connected_, so one close is counted once although the hangup condition lasts
    // until the next opening.
    if (connected_) Hangup();
    pollfd wake{wake_[0], POLLIN, 0};
    ::poll(&wake, 1, kHangupPollMs);
  }
  {
    std::lock_guard lock(mu_);
    looping_ = false;
  }
  cv_.notify_all();
}

// The tool's last bytes can still be on their way through the
// pseudo-terminal when its close is seen: a few reads, a short wait apart,
// take them before the close is believed. Only while the device stays
// closed: bytes after a new opening belong to the next session.
bool ModuleSim::TakeLate(uint8_t* buf) {
  for (int i = 0; i < kLateReads; ++i) {
    // The first look is immediate and the other three come 5 ms apart, so a close is believed
    // after about 15 ms without bytes. Bytes found start the count anew through the loop; a stop,
    // a change or a new opening ends it early.
    if (i > 0) {
      pollfd wake{wake_[0], POLLIN, 0};
      if (::poll(&wake, 1, kHangupPollMs) != 0) return false;
    }
    pollfd device{master_, POLLIN, 0};
    if (::poll(&device, 1, 0) < 0 || !(device.revents & (POLLHUP | POLLERR))) return false;
    const ssize_t n = ::read(master_, buf, kReadChunk);
    if (n > 0) {
      Heard(buf, static_cast<std::size_t>(n));
      return true;
    }
  }
  return false;
}

// One wait of a module that takes no data: only the tool closing the port
// is seen, and what the tool wrote meanwhile is thrown away. False when the
// stand-in is being stopped.
bool ModuleSim::Deaf() {
  // No events are asked of the device, as poll reports a hangup anyway; asking for POLLIN would
  // return at once for the bytes left unread.
  pollfd fds[2] = {{master_, 0, 0}, {wake_[0], POLLIN, 0}};
  if (::poll(fds, 2, WaitMs()) < 0 && errno != EINTR) return false;
  if (fds[1].revents) {
    DrainWake();
    return !stopping_;
  }
  if (fds[0].revents & (POLLHUP | POLLERR)) {
    ::tcflush(master_, TCIFLUSH);
    Hangup();
  }
  return true;
}

void ModuleSim::Hangup() {
  connected_ = false;
  if (state_ == State::Receiving) EndDownload(false);
  if (state_ == State::Streaming) {
    Report(JsonLine({{"event", "upload"}, {"pages_sent", UploadPagesSent()}, {"closed", true}}));
    state_ = State::Idle;
  }
  rx_.clear();
  {
    std::lock_guard lock(mu_);
    // Raised before the report below, whose notify wakes WaitForCloses.
    ++closes_;
  }
  Report(JsonLine({{"event", "close"}}));
}

// The state can change within one chunk: a command frame ending in it switches to Receiving, and
// the bytes behind it are gathered as page frames.
void ModuleSim::Take(const uint8_t* bytes, std::size_t count, Clock::time_point arrival) {
  for (std::size_t i = 0; i < count; ++i) {
    if (state_ == State::Idle) {
      TakeIdle(bytes[i], arrival);
    } else if (state_ == State::Receiving) {
      rx_.push_back(bytes[i]);
    }
    // While streaming, whatever the tool sends is not listened to.
  }
  if (state_ == State::Receiving) TakeFrames(arrival);
}

void ModuleSim::TakeIdle(uint8_t byte, Clock::time_point arrival) {
  if (rx_.empty()) {
    // The probe counts only between frames; inside a frame the same value is ordinary data.
    if (byte == kProbeByte) {
      // Only a line at the module's own rate carries the probe intact.
      const bool answer = !o_.silent && LineAtRate();
      termios t{};
      ::tcgetattr(master_, &t);
      const int reply = o_.replyByte >= 0 ? o_.replyByte : (kProbeReplyMark | o_.capacityCode);
      if (answer) {
        std::vector<uint8_t> line(static_cast<std::size_t>(o_.noiseBefore), kSimNoiseByte);
        line.push_back(static_cast<uint8_t>(reply));
        line.insert(line.end(), static_cast<std::size_t>(o_.noiseAfter), kSimNoiseByte);
        Pace(line.size());
        WriteAll(line.data(), line.size());
      }
      Report(JsonLine({{"event", "probe"},
                       {"baud", UartBaudOf(cfgetospeed(&t))},
                       {"reply", answer ? nlohmann::ordered_json(reply) : nlohmann::ordered_json(nullptr)}}));
      return;
    }
    if (byte != kFrameSync0) return;  // noise between frames
  }
  rx_.push_back(byte);
  if (rx_.size() == 2 && rx_[1] != kFrameSync1) {
    rx_.clear();
    // The wrong second byte may itself start a frame, so a doubled first sync byte does not lose
    // the command.
    if (byte == kFrameSync0) rx_.push_back(byte);
    return;
  }
  if (rx_.size() < kCommandFrameBytes) return;
  const bool sound = rx_[2] == kFrameCommand && FrameSum(rx_.data() + 2, 3) == rx_[5];
  const uint16_t count = static_cast<uint16_t>(rx_[3] << 8 | rx_[4]);
  // Emptied before Command, which may switch to Receiving, where rx_ gathers page frames.
  rx_.clear();
  if (!sound) {
    Report(JsonLine({{"event", "bad_command"}}));
    return;
  }
  Command(count, arrival);
}

// A count of 0 asks for an upload; any other is the number of pages of a download.
void ModuleSim::Command(uint16_t count, Clock::time_point arrival) {
  Report(JsonLine({{"event", "command"}, {"count", count}}));
  if (count == 0 && readsIgnored_ < o_.ignoreReads) {
    // A module busy with something else misses the command: no stream.
    ++readsIgnored_;
    Report(JsonLine({{"event", "ignored"}}));
    return;
  }
  if (count == 0) {
    state_ = State::Streaming;
    streamPage_ = 0;
    std::lock_guard lock(mu_);
    uploadPages_ = 0;
    return;
  }
  {
    std::lock_guard lock(mu_);
    current_ = SimDownload{};
    current_.count = count;
    std::fill(flash_.begin(), flash_.end(), kErased);
  }
  // The flash is blank at once; only this deadline plays the erase time. With 2000 ms, a page
  // arriving 1500 ms after the command is lost.
  eraseUntil_ = arrival + std::chrono::milliseconds(o_.eraseMs);
  state_ = State::Receiving;
  if (o_.deafAfterCommand) Report(JsonLine({{"event", "deaf"}}));
}

void ModuleSim::TakeFrames(Clock::time_point arrival) {
  std::size_t at = 0;
  while (rx_.size() - at >= 3) {
    const uint8_t* f = rx_.data() + at;
    // Out of step, the search moves on by one byte, so syncErrors counts bytes skipped, not
    // frames.
    if (f[0] != kFrameSync0 || f[1] != kFrameSync1 || f[2] != kFramePageToModule) {
      std::lock_guard lock(mu_);
      ++current_.syncErrors;
      ++at;
      continue;
    }
    if (rx_.size() - at < kPageFrameBytes) break;
    const int page = FramePage(f);
    at += kPageFrameBytes;
    bool last = false;
    {
      std::lock_guard lock(mu_);
      if (arrival < eraseUntil_) {
        current_.lostPages.push_back(page);
        continue;
      }
      if (CheckPageFrame(f, kFramePageToModule, static_cast<uint16_t>(page)) != PageFrameCheck::Ok) {
        ++current_.checksumErrors;
        continue;
      }
      const std::size_t index = current_.pages.size();
      // Page 0 comes last: a count of 4 expects 1, 2, 3, 0. The index counts accepted pages, so if
      // page 2 is dropped, both 3 and 0 are out of order.
      const int expected = static_cast<int>(index) < current_.count - 1 ? static_cast<int>(index) + 1 : 0;
      if (page != expected) ++current_.orderErrors;
      if (page < CapacityPages()) {
        const auto at = flash_.begin() + static_cast<std::ptrdiff_t>(page) * 256;
        std::copy_n(f + kPageFrameHeadBytes, kPageBytes, at);
        // The byte is changed after the checksum has passed, so the download looks good and only
        // reading back shows the damage.
        if (page == o_.spoilPage && o_.spoilByte >= 0 && o_.spoilByte < static_cast<int>(kPageBytes))
          at[o_.spoilByte] ^= 0x10;
      }
      current_.pages.push_back(page);
      last = page == 0;
    }
    if (last) {
      EndDownload(true);
      // EndDownload has emptied rx_, so the erase below must not run; bytes behind page 0 are
      // dropped with it.
      return;
    }
  }
  rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(at));
}

void ModuleSim::EndDownload(bool complete) {
  SimDownload d;
  {
    std::lock_guard lock(mu_);
    current_.complete = complete;
    current_.endedAt = Clock::now();
    d = current_;
    downloads_.push_back(d);
    current_ = SimDownload{};
  }
  state_ = State::Idle;
  rx_.clear();
  if (complete && o_.removeAfterMs >= 0) {
    removeArmed_ = true;
    removeAt_ = Clock::now() + std::chrono::milliseconds(o_.removeAfterMs);
  }
  // Saved before the report, so that whoever reacts to the line finds the file up to date.
  SaveFlash();
  Report(JsonLine({{"event", "download"},
                   {"count", d.count},
                   {"pages", d.pages},
                   {"checksum_errors", d.checksumErrors},
                   {"order_errors", d.orderErrors},
                   {"sync_errors", d.syncErrors},
                   {"lost", d.lostPages.size()},
                   {"lost_pages", d.lostPages},
                   {"complete", complete}}));
}

void ModuleSim::Stream() {
  pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  ::poll(fds, 2, 0);
  if (fds[1].revents) {
    DrainWake();  // a stop or a change: seen at the top
    return;
  }
  if (fds[0].revents & POLLIN) {
    uint8_t discard[kReadChunk];
    if (::read(master_, discard, sizeof discard) < 0 && errno == EIO) {
      Hangup();
      return;
    }
  } else if (fds[0].revents & (POLLHUP | POLLERR)) {
    Hangup();
    return;
  }
  // The page named is still sent: with 0, page 0 goes out and the stream ends when streamPage_ is
  // 1.
  const bool stopped = o_.stopAfterPage >= 0 && streamPage_ > o_.stopAfterPage;
  if (streamPage_ >= CapacityPages() || stopped) {
    Report(JsonLine({{"event", "upload"}, {"pages_sent", UploadPagesSent()}, {"closed", false}}));
    state_ = State::Idle;
    return;
  }
  if (streamPage_ == o_.pausePage && o_.pauseMs > 0) {
    // Waiting on the pipe lets a stop or a change cut the pause short.
    pollfd wake{wake_[0], POLLIN, 0};
    ::poll(&wake, 1, o_.pauseMs);
  }
  uint8_t frame[kPageFrameBytes];
  {
    std::lock_guard lock(mu_);
    const uint16_t number = static_cast<uint16_t>(streamPage_ == o_.badNumberPage ? streamPage_ + 1 : streamPage_);
    BuildPageFrame(kFramePageFromModule, number, flash_.data() + static_cast<std::ptrdiff_t>(streamPage_) * 256, frame);
  }
  if (streamPage_ == o_.badSumPage) frame[kPageFrameBytes - 1] ^= 0x5A;
  Pace(kPageFrameBytes);
  if (!WriteAll(frame, kPageFrameBytes)) {
    // A write given up for a stop or a change is not a close; the loop deals with those at its
    // top.
    if (!stopping_ && !changed_) Hangup();
    return;
  }
  ++streamPage_;
  std::lock_guard lock(mu_);
  ++uploadPages_;
}

// Gives up when the module is stopped or taken off meanwhile.
bool ModuleSim::WriteAll(const uint8_t* bytes, std::size_t count) {
  while (count > 0 && !stopping_ && !changed_) {
    const ssize_t n = ::write(master_, bytes, count);
    if (n > 0) {
      bytes += n;
      count -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    // A full buffer is tried again after at most 50 ms. The wake byte stays in the pipe, as the
    // loop condition looks at the flags.
    pollfd fds[2] = {{master_, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
    ::poll(fds, 2, 50);
    if (fds[0].revents & (POLLHUP | POLLERR)) return false;
  }
  return count == 0;
}
