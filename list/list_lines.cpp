#include "list/list_lines.h"

#include "list/gb18030.h"

namespace {

constexpr unsigned char kCr = 13;
constexpr unsigned char kLf = 10;
constexpr unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
constexpr std::size_t kMarkDone = sizeof kByteOrderMark;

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

void ListLineSplitter::TakeHeldMark() {
  for (std::size_t i = 0; i < markAt_ && markAt_ < kMarkDone; ++i) Append(kByteOrderMark[i]);
  markAt_ = kMarkDone;
}

bool ListLineSplitter::Feed(unsigned char byte) {
  if (complete_) {
    kept_ = length_ = 0;
    complete_ = false;
  }
  if (markAt_ < kMarkDone) {
    if (byte == kByteOrderMark[markAt_]) {
      ++markAt_;
      return false;
    }
    TakeHeldMark();
  }
  if (dropNext_) {
    dropNext_ = false;
    return false;
  }
  const bool ends = (byte == kCr && ends_ != Ends::Lf) || (byte == kLf && ends_ != Ends::Cr);
  if (!ends) {
    Append(byte);
    return false;
  }
  if (ends_ == Ends::Unknown) ends_ = byte == kCr ? Ends::Cr : Ends::Lf;
  dropNext_ = byte == kCr;
  if (length_ == 0) return false;
  complete_ = true;
  return true;
}

bool ListLineSplitter::Finish() {
  if (complete_) {
    kept_ = length_ = 0;
    complete_ = false;
  }
  TakeHeldMark();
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

std::string ListLineFailedNotice(std::string_view path) { return "导入文件 " + std::string(path) + " 失败！"; }
