#pragma once
// List files: one sound-file path a line, each line ended by CR LF.
//
// Reading goes byte by byte: a CR ends a line and the byte after it is
// dropped whatever it is; an empty line is skipped; bytes after the last CR
// are ignored. A line holds at most 1023 bytes; a longer one is still read to
// its CR but is marked overlong and keeps only its first 1023 bytes.
#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t kListLineMax = 1023;  // bytes before the CR

class ListLineSplitter {
 public:
  // Feeds the next byte of the file. True when it completes a non-empty
  // line, which Line() then holds until the next call.
  bool Feed(unsigned char byte);
  std::string_view Line() const { return {reinterpret_cast<const char*>(line_), kept_}; }
  bool Overlong() const { return length_ > kListLineMax; }

 private:
  unsigned char line_[kListLineMax];
  std::size_t kept_ = 0;    // bytes held in line_
  std::size_t length_ = 0;  // bytes of the line so far, also those not held
  bool dropNext_ = false;   // the byte after a CR
  bool complete_ = false;   // Line() was handed out; start afresh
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
