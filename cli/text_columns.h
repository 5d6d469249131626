#pragma once
// How wide UTF-8 text stands on a terminal.
#include <cstddef>
#include <string>

// The columns text takes: two for a wide character (the notices' Chinese),
// one for any other, none for a terminal's control sequence (a colour).
std::size_t TextColumns(const std::string& text);

// text as it fits in columns: whole when it does, else cut at a character
// and ended with "…", so that a row cut at the terminal's edge says so; a
// colour begun in what is kept is ended after it.
std::string CutToColumns(const std::string& text, std::size_t columns);
