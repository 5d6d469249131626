#pragma once
// One JSON value as one line, for the JSON lines orvel-cli and orvel-sim
// print. Names come from the file system as bytes, not always UTF-8 (a
// Chinese name from an archive made under code page 936), and a JSON line
// must hold UTF-8 whatever they are: a byte sequence that is not UTF-8 is
// given as U+FFFD, one for each of its maximal parts (the way Python's and
// the browsers' decoders replace), so every line parses.
#include <string>

#include <nlohmann/json.hpp>

// The value without a line end: keys in the order they were added, '"',
// '\' and control characters escaped, valid UTF-8 (Chinese) as it stands.
std::string JsonLine(const nlohmann::ordered_json& value);
