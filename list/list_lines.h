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
//
// A file that starts with a UTF-16 byte-order mark (FF FE little-endian, FE
// FF big-endian: Notepad's "Unicode" and PowerShell 5's ">" save text so) is
// read as UTF-16: each character is taken as its UTF-8 bytes, and the rules
// above apply to characters where they speak of bytes (the one after a CR is
// dropped whole; the 1023 are bytes of UTF-8). A surrogate without its other
// half, or a last odd byte, is read as U+FFFD. Neither mark can start a
// line of UTF-8 or GB18030, so no other file is taken for UTF-16.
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
  enum class Encoding { Unknown, Bytes, Utf16Le, Utf16Be };  // as the file's start says
  // One byte of a byte file, or one character's UTF-8 bytes: the line rules.
  bool Unit(const unsigned char* bytes, std::size_t count);
  bool Utf16Byte(unsigned char byte);
  bool Character(char32_t c);
  bool StartByte(unsigned char byte);
  void Append(unsigned char byte);
  void StartAfresh();

  unsigned char line_[kListLineMax];
  std::size_t kept_ = 0;    // bytes held in line_
  std::size_t length_ = 0;  // bytes of the line so far, also those not held
  bool dropNext_ = false;   // the byte (the character, in UTF-16) after a CR
  bool complete_ = false;   // Line() was handed out; start afresh
  Ends ends_ = Ends::Unknown;
  Encoding encoding_ = Encoding::Unknown;
  unsigned char start_[3] = {};  // the file's first bytes while they may be a byte-order mark
  std::size_t started_ = 0;
  int half_ = -1;         // the first byte of a UTF-16 unit, -1 when none is waiting
  char16_t high_ = 0;     // a high surrogate waiting for its low one, 0 when none
};

// A line's bytes as text (UTF-8). Lines are written as UTF-8; a line that is
// not valid UTF-8 was made under code page 936 and is read as GB18030, so
// Chinese names from such files survive. An overlong line cut inside a
// character loses that broken character.
std::string ListLineText(std::string_view bytes, bool cut = false);

// The bytes export writes for one row: its path text as it stands, then CR LF.
std::string ListFileLine(std::string_view rowPath);

// Why a line names no file the tool could have written, as its bytes show
// before any sound file is looked at.
enum class ListLineFault {
  None,
  Overlong,  // more than kListLineMax bytes before its line end
  Nul,       // it holds a NUL byte
  Utf16Nul,  // NUL bytes as every other byte: UTF-16 text without its byte-order mark, read as bytes
};
// The fault of a line's bytes as the splitter holds them (Line(), Overlong()).
ListLineFault ListLineFaultOf(std::string_view bytes, bool overlong);

// The notice of a line that cannot be listed. The line is shown up to a NUL
// in it: past one, a console or a message box handed a C string would cut
// the notice itself short.
std::string ListLineFailedNotice(std::string_view path);
