#pragma once
// The module on the far side of a pseudo-terminal, for development and
// tests. It answers the probe, takes a download (command frame, erase, page
// frames) into its flash image, and streams its pages after an upload
// command; it can be told to misbehave in the ways a real line or module
// does. Everything it sees is reported as JSON lines.
//
// The pseudo-terminal is the serial adapter and the fixture: modules can be
// taken off it and put on again (Remove, Place) while the device and its
// link stay, as on a programming station. With no module on it, whatever
// the tool sends is lost and nothing answers.
//
// It runs on a thread of its own: in-process for tests, or inside the
// orvel-sim program.
#include <termios.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The byte line noise is made of: it reads as a 32 Mbit module's answer.
inline constexpr uint8_t kSimNoiseByte = 0xA5;

struct SimOptions {
  std::string linkPath;   // a symbolic link to the device is put here (empty: none)
  std::string flashPath;  // the flash image, kept between runs (empty: memory only)
  int capacityCode = 2;   // the module holds 2^k Mbit, k from 2 to 6
  int baud = 115200;      // the only rate at which it understands the line
  int eraseMs = 2000;     // erase time after a download command
  bool pace = false;      // bytes take their line time: 10 bits each at baud
  // Misbehaviour; -1 is off.
  int replyByte = -1;     // answer the probe with this byte instead of 0xA0 | k
  bool silent = false;    // never answer the probe
  // Line noise around its probe answer: this many bytes of kSimNoiseByte
  // just before it and just after it, on the line with it.
  int noiseBefore = 0;
  int noiseAfter = 0;
  int stopAfterPage = -1; // stream no further page after this one
  int badSumPage = -1;    // stream this page with a wrong checksum
  int badNumberPage = -1; // stream this page under the next page's number
  int pausePage = -1;     // pause before streaming this page ...
  int pauseMs = 0;        // ... this long
  int spoilPage = -1;     // store this page of a download wrong: ...
  int spoilByte = 0;      // ... this byte of it (0..255) with bit 4 flipped
  int ignoreReads = 0;    // answer none of the first this many upload commands
  // Read nothing more from the line once a download's command frame is in,
  // until the tool closes the port: a module that stops taking data.
  bool deafAfterCommand = false;
  // On the fixture.
  bool absent = false;    // started with no module on it
  int answerAfterMs = 0;  // a module put on answers only this long after (power-up)
  int removeAfterMs = -1; // taken off by itself this long after a complete download; -1: never
};

// One download as the module saw it, from its command frame to page 0 or to
// the tool closing the port.
struct SimDownload {
  int count = 0;                 // the command frame's page count
  std::vector<int> pages;        // page frames taken, in arrival order
  std::vector<int> lostPages;    // page frames that arrived while it erased
  int checksumErrors = 0;
  int orderErrors = 0;           // frames out of the order 1..15, 16..N-1, 0
  int syncErrors = 0;            // bytes skipped looking for a frame head
  bool complete = false;         // page 0 arrived, last
  std::chrono::steady_clock::time_point endedAt{};  // page 0 taken, or the port closed
};

class ModuleSim {
 public:
  explicit ModuleSim(SimOptions options);
  ~ModuleSim();
  ModuleSim(const ModuleSim&) = delete;
  ModuleSim& operator=(const ModuleSim&) = delete;

  // Opens the pseudo-terminal (raw, 9600 baud until the tool sets its own),
  // loads the flash image, puts the link and starts the thread.
  bool Start(std::string* error = nullptr);
  // Ends the thread, removes the link and closes the terminal. Idempotent.
  void Stop();

  const std::string& DevicePath() const { return devicePath_; }
  int CapacityPages() const;

  // Called with every report line, on the module's thread.
  void SetReporter(std::function<void(const std::string&)> reporter);

  // Views for tests, safe from any thread.
  std::vector<std::string> Lines() const;
  std::vector<SimDownload> Downloads() const;
  // The download being taken, as far as it has come (count 0: none).
  SimDownload DownloadUnderWay() const;
  int Closes() const;            // how often the tool closed the port
  int UploadPagesSent() const;   // page frames of the last upload
  int Unread() const;            // bytes the tool wrote that wait to be read
  std::vector<uint8_t> Flash() const;
  // Writes the flash image (capacity pages; a shorter one is padded with
  // 0xFF). Before Start or between operations.
  void SetFlash(std::vector<uint8_t> image);
  // The line settings as the tool left them.
  termios LineSettings() const;
  // Waits until the tool has closed the port count times in all.
  bool WaitForCloses(int count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  // Takes the module off: a download under way ends incomplete, an upload
  // stream stops, and from then on nothing is answered and what the tool
  // sends is read and lost. Nothing happens when none is on. Returns once
  // done; callable from any thread, the reporter's included.
  void Remove();
  // Puts a module on, first taking off one already there: with freshFlash a
  // new one, its flash erased (and so saved to the flash image file),
  // otherwise the one before with its flash as it was. It answers
  // answerAfterMs later. Returns once done; any thread.
  void Place(bool freshFlash = true);
  bool Placed() const;
  int Placements() const;  // modules put on, the one there at Start included
  // Waits until a module is on the fixture (placed true) or none is.
  bool WaitForPlaced(bool placed, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

 private:
  enum class State { Idle, Receiving, Streaming };
  using Clock = std::chrono::steady_clock;
  // A Place or Remove asked for, done on the module's thread in turn.
  struct Change {
    bool place = false;
    bool fresh = false;
  };

  void Loop();
  void Ask(Change change);
  void ApplyChanges();
  void PutOn(bool fresh);
  void TakeOff();
  bool Answering() const;
  int WaitMs() const;
  void Heard(const uint8_t* bytes, std::size_t count);
  void DrainWake();
  // alsoUnderLock changes the views together with the line.
  void Report(const std::string& line, const std::function<void()>& alsoUnderLock = {});
  bool LineAtRate() const;
  void Take(const uint8_t* bytes, std::size_t count, Clock::time_point arrival);
  void TakeIdle(uint8_t byte, Clock::time_point arrival);
  void TakeFrames(Clock::time_point arrival);
  void Command(uint16_t count, Clock::time_point arrival);
  void EndDownload(bool complete);
  void Stream();
  bool TakeLate(uint8_t* buf);
  void Hangup();
  bool Deaf();
  bool WriteAll(const uint8_t* bytes, std::size_t count);
  void SaveFlash();
  void Pace(std::size_t bytes);

  SimOptions o_;
  int master_ = -1;
  int wake_[2] = {-1, -1};
  std::string devicePath_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};

  // The module's own state, touched by its thread only (and under mu_ where
  // the views read it).
  State state_ = State::Idle;
  std::vector<uint8_t> rx_;
  Clock::time_point eraseUntil_{};
  Clock::time_point lineFreeAt_{};
  int streamPage_ = 0;
  int readsIgnored_ = 0;
  bool connected_ = false;
  bool removeArmed_ = false;     // removeAfterMs runs from a complete download ...
  Clock::time_point removeAt_{}; // ... to here
  // A Place or Remove waits: the loop is to take it up at once.
  std::atomic<bool> changed_{false};

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<uint8_t> flash_;
  std::vector<std::string> lines_;
  std::vector<SimDownload> downloads_;
  SimDownload current_;
  int closes_ = 0;
  int uploadPages_ = 0;
  std::function<void(const std::string&)> reporter_;
  bool placed_ = false;
  int placements_ = 0;
  Clock::time_point answerFrom_{};
  std::vector<Change> changes_;
  uint64_t asked_ = 0;  // changes asked for ...
  uint64_t done_ = 0;   // ... and done, in the order asked
  bool looping_ = false;
  std::thread::id loopId_;
};
