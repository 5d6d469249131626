/*
 * Words the thread's last recorded file failure as one line: FileCause turns the error number into
 * text and adds the path as Shown prints it.
 */
#include "files/file_cause.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/file_routines.h"

std::string Shown(const std::string& name) {
  const bool plain = std::none_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
    // character without the cast.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
  if (plain) return name;
  std::string out = "$'";
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // Backslash and quote are escaped only inside $'...'; a name without control characters is
      // returned before this, unchanged.
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", u);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out + "'";
}

std::string FileCause() {
  const FileFailure failure = LastFileFailure();
  if (failure.error == 0) return {};
  std::string why;
  switch (failure.error) {
    case EWOULDBLOCK: why = "in use by another program"; break;
    case ENODEV: why = "not a regular file (a FIFO or a device)"; break;
    default: why = std::strerror(failure.error);
  }
  return why + ": " + Shown(failure.path);
}
