#pragma once
// How wide UTF-8 text stands on a terminal.
#include <cstddef>
#include <string>

// The columns text takes: two for a wide character (the notices' Chinese),
// one for any other.
std::size_t TextColumns(const std::string& text);
