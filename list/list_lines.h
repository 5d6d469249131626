#pragma once
// List files: one sound-file path a line, each line ended by CR LF.
//
// Reading goes byte by byte. A file's line ends are those its first line
// ends with: CR, or LF alone (as editors on Linux save it). With CR, a CR
// ends a line and the byte after it is dropped whatever it is; with LF, an
// LF ends a line and every other byte belongs to it. An empty line is
// skipped; a last line without its line end is read too; a UTF-8 byte-order
// mark at the file's start is skipped. A line holds at most 1023 bytes; a
// longer one is still read to its end but is marked overlong and keeps only
// its first 1023 bytes.
#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t kListLineMax = 1023;  // bytes before the CR

class ListLineSplitter {
 public:
  // Feeds the next byte of the file. True when it completes a non-empty
  // line, which Line() then holds until the next call.
  bool Feed(unsigned char byte);
  // At the end of the file: true when a last line without its line end is
  // left, which Line() then holds.
  bool Finish();
  std::string_view Line() const { return {reinterpret_cast<const char*>(line_), kept_}; }
  bool Overlong() const { return length_ > kListLineMax; }

 private:
  enum class Ends { Unknown, Cr, Lf };
  void Append(unsigned char byte);
  void TakeHeldMark();  // the start looked like a byte-order mark but was not one

  unsigned char line_[kListLineMax];
  std::size_t kept_ = 0;    // bytes held in line_
  std::size_t length_ = 0;  // bytes of the line so far, also those not held
  bool dropNext_ = false;   // the byte after a CR
  bool complete_ = false;   // Line() was handed out; start afresh
  Ends ends_ = Ends::Unknown;
  std::size_t markAt_ = 0;  // bytes of the byte-order mark matched; kMarkDone once past it
};

// A line's bytes as text (UTF-8). Lines are written as UTF-8; a line that is
// not valid UTF-8 was made under code page 936 and is read as GB18030, so
// Chinese names from such files survive. An overlong line cut inside a
// character loses that broken character.
std::string ListLineText(std::string_view bytes, bool cut = false);

// The bytes export writes for one row: its path text as it stands, then CR LF.
std::string ListFileLine(std::string_view rowPath);

// The notice of a line whose sound file cannot be listed.
std::string ListLineFailedNotice(std::string_view path);
