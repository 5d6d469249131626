#pragma once
// Saving rows as a list file, as the window's 导出列表 and orvel-cli
// convert --list both tell it: one line a row (ListFileLine), written whole
// or not at all. The caller shows the notice; orvel-cli adds the cause.
#include <string>
#include <vector>

inline constexpr char kListCreatedNotice[] = "创建列表文件成功！";
inline constexpr char kListFailedNotice[] = "创建列表文件失败！";

struct ListExportResult {
  bool written = false;
  std::string notice;  // kListCreatedNotice or kListFailedNotice
  std::string cause;   // why it was not written, in words; empty when it was
};

// Writes the list file at listPath with one line for each of rows (row path
// texts, UTF-8), in order; a file already there is replaced only by a whole
// one.
ListExportResult ExportListFile(const std::string& listPath, const std::vector<std::string>& rows);
