#pragma once
// The order in which a person reads file names, the same on every system and
// in every locale: runs of digits compare as the numbers they write ("s2"
// before "s10"), everything else as text, ASCII letters without their case.
// Names equal so (such as "s01" and "s1") keep their byte order, so that no
// two different names are ever equal.
#include <string>
#include <string_view>
#include <vector>

bool NameReadsBefore(std::string_view a, std::string_view b);

// paths ordered by their last parts as above (a folder's separator at its
// end not counted); paths of one name keep their order.
void OrderByName(std::vector<std::string>& paths);
