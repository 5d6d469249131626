#include <windows.h>

#include "files/win32_text.h"
#include "list/gb18030.h"

namespace {

constexpr UINT kGb18030CodePage = 54936;
constexpr UINT kGbkCodePage = 936;

// Windows has GB18030 as code page 54936. A system without it (Wine) still
// has code page 936, which every two-byte character of a list file made
// under code page 936 belongs to.
UINT TwoByteCodePage() {
  static const UINT page = ::IsValidCodePage(kGb18030CodePage) ? kGb18030CodePage : kGbkCodePage;
  return page;
}

bool In(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// Length of the GB18030 character shape at s[i]: 1, 2 or 4 bytes, 0 when
// the bytes there start none. Whether the system knows the character is
// asked afterwards.
std::size_t ShapeAt(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  if (b(i) < 0x80) return 1;
  if (!In(b(i), 0x81, 0xFE) || i + 1 >= s.size()) return 0;
  if (In(b(i + 1), 0x40, 0x7E) || In(b(i + 1), 0x80, 0xFE)) return 2;
  if (In(b(i + 1), 0x30, 0x39) && i + 3 < s.size() && In(b(i + 2), 0x81, 0xFE) && In(b(i + 3), 0x30, 0x39)) return 4;
  return 0;
}

// The four-byte characters from 0x90308130 on are the planes above the
// first, counted on in order from U+10000: no table is needed for them.
std::wstring SupplementaryCharacter(std::string_view c) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(c[k]); };
  if (b(0) < 0x90) return {};
  const unsigned long index = (b(0) - 0x90) * 12600ul + (b(1) - 0x30) * 1260ul + (b(2) - 0x81) * 10ul + (b(3) - 0x30);
  if (index > 0xFFFFFul) return {};
  const unsigned long u = index;  // U+10000 + index, as a surrogate pair
  return {static_cast<wchar_t>(0xD800 + (u >> 10)), static_cast<wchar_t>(0xDC00 + (u & 0x3FF))};
}

std::wstring Character(std::string_view c) {
  if (c.size() == 4 && static_cast<unsigned char>(c[0]) >= 0x90) return SupplementaryCharacter(c);
  const UINT page = c.size() == 4 ? kGb18030CodePage : TwoByteCodePage();
  wchar_t wide[4];
  const int w = ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, c.data(), static_cast<int>(c.size()), wide, 4);
  return w > 0 ? std::wstring(wide, static_cast<std::size_t>(w)) : std::wstring();
}

}  // namespace

std::string Gb18030Text(std::string_view bytes) {
  // The system converts a whole text or refuses it: the characters go one at
  // a time, so that one bad byte costs only itself, as with iconv.
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t n = ShapeAt(bytes, i);
    const std::wstring c = n == 0 ? std::wstring() : Character(bytes.substr(i, n));
    if (c.empty()) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out += Utf8Text(c);
    i += n;
  }
  return out;
}
