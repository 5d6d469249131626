#include "list/list_lines.h"

#include <algorithm>

#include "list/gb18030.h"

namespace {

constexpr unsigned char kCr = 13;
constexpr unsigned char kLf = 10;
constexpr char32_t kReplacement = 0xFFFD;

// The byte-order marks a list file may start with, and how each reads it.
struct ByteOrderMark {
  unsigned char bytes[3];
  std::size_t size;
  bool utf16, bigEndian;
};
constexpr ByteOrderMark kMarks[] = {
    {{0xEF, 0xBB, 0xBF}, 3, false, false},
    {{0xFF, 0xFE}, 2, true, false},
    {{0xFE, 0xFF}, 2, true, true},
};

// c as UTF-8 (c below 0x110000 and no surrogate); the bytes written.
std::size_t PutUtf8(char32_t c, unsigned char out[4]) {
  if (c < 0x80) {
    out[0] = static_cast<unsigned char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | c >> 6);
    out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | c >> 12);
    out[1] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | c >> 18);
  out[1] = static_cast<unsigned char>(0x80 | (c >> 12 & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  return 4;
}

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Length of the valid UTF-8 sequence at s[i], 0 when there is none.
std::size_t Utf8SequenceAt(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const auto tail = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return tail(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!tail(i + 1) || !tail(i + 2)) return 0;
    const unsigned char c1 = b(i + 1);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F)) return 0;  // overlong, surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!tail(i + 1) || !tail(i + 2) || !tail(i + 3)) return 0;
    const unsigned char c1 = b(i + 1);
    if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F)) return 0;
    return 4;
  }
  return 0;
}

// How many leading bytes form valid UTF-8.
std::size_t ValidUtf8Prefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t n = Utf8SequenceAt(s, i);
    if (n == 0) break;
    i += n;
  }
  return i;
}

// True when tail is the start of a UTF-8 sequence that more bytes would complete.
bool IsUnfinishedSequence(std::string_view tail) {
  if (tail.empty()) return false;
  const auto lead = static_cast<unsigned char>(tail[0]);
  const std::size_t needed = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
  if (tail.size() >= needed) return false;
  for (std::size_t i = 1; i < tail.size(); ++i)
    if ((static_cast<unsigned char>(tail[i]) & 0xC0) != 0x80) return false;
  return true;
}

}  // namespace

void ListLineSplitter::Append(unsigned char byte) {
  if (kept_ < kListLineMax) line_[kept_++] = byte;
  ++length_;
}

void ListLineSplitter::StartAfresh() {
  if (!complete_) return;
  kept_ = length_ = 0;
  complete_ = false;
}

bool ListLineSplitter::Feed(unsigned char byte) {
  StartAfresh();
  switch (encoding_) {
    case Encoding::Unknown: return StartByte(byte);
    case Encoding::Bytes: return Unit(&byte, 1);
    case Encoding::Utf16Le:
    case Encoding::Utf16Be: return Utf16Byte(byte);
  }
  return false;
}

bool ListLineSplitter::StartByte(unsigned char byte) {
  start_[started_++] = byte;
  for (const ByteOrderMark& mark : kMarks) {
    if (started_ > mark.size || !std::equal(start_, start_ + started_, mark.bytes)) continue;
    if (started_ == mark.size)
      encoding_ = !mark.utf16 ? Encoding::Bytes : mark.bigEndian ? Encoding::Utf16Be : Encoding::Utf16Le;
    return false;
  }
  // No mark: the bytes held are the first line's own. Those before this one
  // began a mark, so none of them ends a line.
  encoding_ = Encoding::Bytes;
  for (std::size_t i = 0; i + 1 < started_; ++i) Append(start_[i]);
  return Unit(&byte, 1);
}

bool ListLineSplitter::Utf16Byte(unsigned char byte) {
  if (half_ < 0) {
    half_ = byte;
    return false;
  }
  const auto first = static_cast<char32_t>(half_);
  half_ = -1;
  const char32_t unit = encoding_ == Encoding::Utf16Le ? (first | byte << 8) : (first << 8 | byte);
  if (high_ != 0) {
    const char32_t high = high_;
    high_ = 0;
    if (IsLowSurrogate(unit)) return Character(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
    Character(kReplacement);  // ends no line
  }
  if (IsHighSurrogate(unit)) {
    high_ = static_cast<char16_t>(unit);
    return false;
  }
  return Character(IsLowSurrogate(unit) ? kReplacement : unit);
}

bool ListLineSplitter::Character(char32_t c) {
  unsigned char bytes[4];
  return Unit(bytes, PutUtf8(c, bytes));
}

bool ListLineSplitter::Unit(const unsigned char* bytes, std::size_t count) {
  if (dropNext_) {
    dropNext_ = false;
    return false;
  }
  const unsigned char byte = bytes[0];
  const bool ends = count == 1 && ((byte == kCr && ends_ != Ends::Lf) || (byte == kLf && ends_ != Ends::Cr));
  if (!ends) {
    for (std::size_t i = 0; i < count; ++i) Append(bytes[i]);
    return false;
  }
  if (ends_ == Ends::Unknown) ends_ = byte == kCr ? Ends::Cr : Ends::Lf;
  dropNext_ = byte == kCr;
  if (length_ == 0) return false;
  complete_ = true;
  return true;
}

bool ListLineSplitter::Finish() {
  StartAfresh();
  if (encoding_ == Encoding::Unknown) {
    // The file is shorter than a mark and only began one: its own bytes.
    for (std::size_t i = 0; i < started_; ++i) Append(start_[i]);
    encoding_ = Encoding::Bytes;
  }
  if (high_ != 0) {
    high_ = 0;
    Character(kReplacement);
  }
  if (half_ >= 0) {
    half_ = -1;
    Character(kReplacement);
  }
  if (length_ == 0) return false;
  complete_ = true;
  return true;
}

std::string ListLineText(std::string_view bytes, bool cut) {
  const std::size_t valid = ValidUtf8Prefix(bytes);
  if (valid == bytes.size()) return std::string(bytes);
  // A cut line may end inside a character that was whole in the file.
  if (cut && IsUnfinishedSequence(bytes.substr(valid))) return std::string(bytes.substr(0, valid));
  return Gb18030Text(bytes);
}

std::string ListFileLine(std::string_view rowPath) { return std::string(rowPath) + "\r\n"; }

ListLineFault ListLineFaultOf(std::string_view bytes, bool overlong) {
  std::size_t nuls[2] = {0, 0};  // at even and at odd offsets
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '\0') ++nuls[i % 2];
  if (nuls[0] + nuls[1] == 0) return overlong ? ListLineFault::Overlong : ListLineFault::None;
  // ASCII as UTF-16 is a NUL beside every character, most Chinese characters
  // have none, so NULs in at least half the bytes on one side will do. A
  // lone byte is no UTF-16 character.
  const std::size_t sides[2] = {(bytes.size() + 1) / 2, bytes.size() / 2};
  for (int side : {0, 1})
    if (bytes.size() >= 2 && nuls[side] > nuls[1 - side] && nuls[side] * 2 >= sides[side])
      return ListLineFault::Utf16Nul;
  return ListLineFault::Nul;
}

std::string ListLineFailedNotice(std::string_view path) {
  return "导入文件 " + std::string(path.substr(0, path.find('\0'))) + " 失败！";
}
