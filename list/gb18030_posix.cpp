/*
 * Converts GB18030 bytes to UTF-8 through iconv, one 256-byte buffer at a time; when iconv cannot
 * open that conversion, the input comes back unconverted.
 */
#include <iconv.h>

#include <cerrno>

#include "list/gb18030.h"

std::string Gb18030Text(std::string_view bytes) {
  std::string out;
  iconv_t cd = iconv_open("UTF-8", "GB18030");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(bytes);
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char buf[256];
  while (inLeft > 0) {
    char* o = buf;
    std::size_t oLeft = sizeof buf;
    const std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buf, static_cast<std::size_t>(o - buf));
    // E2BIG only means buf is full: in and inLeft have already moved past what was converted, so
    // the next round continues there.
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // Not GB18030 either: show the byte as U+FFFD and go on.
      out += "\xEF\xBF\xBD";
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  return out;
}
