#include "list/name_order.h"

#include <algorithm>

#include "files/app_dir.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

unsigned char Folded(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

// The run of digits at the start of s, without its leading zeros.
std::string_view Number(std::string_view s, std::size_t& length) {
  length = 0;
  while (length < s.size() && IsDigit(s[length])) ++length;
  std::string_view digits = s.substr(0, length);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

// <0, 0 or >0 as a reads before, with or after b, ties by byte order aside.
int ReadingOrder(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    if (IsDigit(a.front()) && IsDigit(b.front())) {
      std::size_t la = 0, lb = 0;
      const std::string_view na = Number(a, la), nb = Number(b, lb);
      // Without leading zeros, the longer run is the larger number.
      if (na.size() != nb.size()) return na.size() < nb.size() ? -1 : 1;
      if (const int c = na.compare(nb); c != 0) return c;
      a.remove_prefix(la);
      b.remove_prefix(lb);
      continue;
    }
    const unsigned char ca = Folded(a.front()), cb = Folded(b.front());
    if (ca != cb) return ca < cb ? -1 : 1;
    a.remove_prefix(1);
    b.remove_prefix(1);
  }
  return a.empty() ? (b.empty() ? 0 : -1) : 1;
}

std::string_view NameOf(std::string_view path) {
  while (path.size() > 1 && (path.back() == '/' || (path.back() == '\\' && BackslashSeparates())))
    path.remove_suffix(1);
  return PathLastPart(path);
}

}  // namespace

bool NameReadsBefore(std::string_view a, std::string_view b) {
  const int order = ReadingOrder(a, b);
  return order != 0 ? order < 0 : a < b;
}

void OrderByName(std::vector<std::string>& paths) {
  std::stable_sort(paths.begin(), paths.end(),
                   [](const std::string& a, const std::string& b) { return NameReadsBefore(NameOf(a), NameOf(b)); });
}
