#pragma once
// GB18030 (the superset of code page 936) to UTF-8, one form per platform:
// iconv on Linux, the system's code page 54936 on Windows.
#include <string>
#include <string_view>

// A byte that starts no GB18030 character, or an unfinished one at the
// end, becomes U+FFFD, and the text goes on with the next byte.
std::string Gb18030Text(std::string_view bytes);
