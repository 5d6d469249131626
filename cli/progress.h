#pragma once
// orvel-cli's progress on standard error: one bar, or the live lines of
// several ports at once.
#include <chrono>
#include <string>
#include <vector>

// Progress on standard error, for one port or file (its name). On a
// terminal a bar redrawn in place; otherwise one line at each tenth, with
// the time and the name, so that a log stays short. Quiet shows nothing.
class Progress {
 public:
  Progress() = default;
  explicit Progress(std::string name) : name_(std::move(name)) {}
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void SetName(const std::string& name) { name_ = name; }
  const std::string& Name() const { return name_; }
  // A new activity: its caption (the window's, such as "导入进度：") and its
  // number of steps; the position starts at 0. With stepBytes (the bytes a
  // step moves on the line) the bar shows the rate reached.
  void Begin(const std::string& caption, int max, int stepBytes = 0);
  // A wait of that many seconds (the erase wait): a log says it once, when
  // it starts, rather than every tenth of it.
  void BeginWait(const std::string& caption, int seconds);
  void Set(int position);
  void Step() { Set(position_ + 1); }
  int Position() const { return position_; }
  int Max() const { return max_; }
  // Ends the bar's line on a terminal, so that what follows starts on its own.
  void Break();

 private:
  void Draw();
  std::string Line() const;
  friend void DrawBoard(bool);
  std::string name_;
  bool open_ = false;  // a bar line is on the terminal without its end
  bool wait_ = false;
  std::string caption_;
  int max_ = 0;
  int position_ = 0;
  int loggedTenth_ = 0;
  int stepBytes_ = 0;
  std::chrono::steady_clock::time_point beganAt_{};
  std::chrono::steady_clock::time_point drawnAt_{};
};

// Several ports at once on a terminal: one live line each, redrawn
// together below whatever notices come meanwhile. Outside a terminal, or
// quiet, each progress goes on logging on its own.
void BeginBoard(const std::vector<Progress*>& lines);
void EndBoard();
void DrawBoard(bool force);

// For the other lines written meanwhile, with WritingLock() held:
// ends the open bar's line, so that the next line starts on its own;
void BreakOpenBar();
// and writes text (whole lines) on standard error above the several ports'
// live lines, which are drawn again below it.
void WriteAboveBoard(const std::string& text);
