#pragma once
// A text as a JSON string, for the JSON lines orvel-cli and orvel-sim
// print. Names come from the file system as bytes, not always UTF-8 (a
// Chinese name from an archive made under code page 936), and a JSON line
// must hold UTF-8 whatever they are: a byte sequence that is not UTF-8 is
// given as U+FFFD, one for each of its maximal parts (the way Python's and
// the browsers' decoders replace), so every line parses.
#include <string>
#include <string_view>

// The text in double quotes: '"' and '\' escaped, control characters and
// DEL as \n, \r, \t or \u00XX, valid UTF-8 as it stands.
std::string JsonText(std::string_view text);
