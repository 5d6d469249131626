#pragma once
// orvel-cli's tables: the several ports' results side by side.
#include <string>
#include <vector>

// A table on standard output (standard error with --json, whose standard
// output holds only JSON): columns padded to their widest cell.
void PrintTable(const std::vector<std::vector<std::string>>& rows);
