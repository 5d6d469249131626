/*
 * Measures UTF-8 text in terminal columns and cuts it to a width. Both walks go alike: a control
 * sequence is tried first and passed over at no width, else one character is decoded and its
 * columns counted. The cut measures first, so text that fits comes back unchanged.
 */
#include "cli/text_columns.h"

namespace {

constexpr char kEllipsis[] = "…";
constexpr char kPlain[] = "\x1b[0m";

// The bytes of the terminal's control sequence at text[i] ("\x1b[32m"), 0
// when none starts there.
std::size_t ControlLength(const std::string& text, std::size_t i) {
  if (text[i] != '\x1b' || i + 1 >= text.size() || text[i + 1] != '[') return 0;
  std::size_t end = i + 2;
  while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
  // A sequence without its final byte takes the rest of the text, which ends the caller's walk.
  return end < text.size() ? end + 1 - i : text.size() - i;
}

// The character at text[i]: its length in bytes and the columns it takes.
struct Character {
  std::size_t length, columns;
};
Character CharacterAt(const std::string& text, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  // The shift leaves the lead byte's own bits: E4 B8 AD gives 0x4, then 0x138, then 0x4E2D, a wide
  // character.
  char32_t code = length == 1 ? c : c & (0x7F >> length);
  for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
    code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                    (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                    (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                    (code >= 0xFFE0 && code <= 0xFFE6);
  return {length, wide ? 2u : 1u};
}

}  // namespace

std::size_t TextColumns(const std::string& text) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t control = ControlLength(text, i)) {
      i += control;
      continue;
    }
    const Character c = CharacterAt(text, i);
    columns += c.columns;
    i += c.length;
  }
  return columns;
}

std::string CutToColumns(const std::string& text, std::size_t columns) {
  if (columns == 0) return {};
  if (TextColumns(text) <= columns) return text;
  std::string kept;
  bool coloured = false;
  std::size_t used = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t control = ControlLength(text, i)) {
      kept.append(text, i, control);
      coloured = true;
      i += control;
      continue;
    }
    const Character c = CharacterAt(text, i);
    // A wide character is never split, so the result may be a column short: "中文字" cut to 4 keeps
    // "中" (2 + 2 > 3) and takes 3 with the ellipsis.
    if (used + c.columns > columns - 1) break;  // one column left for the "…"
    kept.append(text, i, c.length);
    used += c.columns;
    i += c.length;
  }
  return kept + kEllipsis + (coloured ? kPlain : "");
}
