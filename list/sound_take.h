#pragma once
// A sound file taken into the list from wherever it lies, as a drop onto
// the window takes one: checked as a list import checks its rows, listed
// where it is when it lies under AppDir, otherwise copied into download
// under its own name, never over another file of that name.
#include <cstdint>
#include <string>

struct TakenSound {
  std::string row;        // the row path (UTF-8, "\" between its parts); empty when refused
  int64_t dataBytes = 0;  // the sound file's length - 16
  int rate = 0;           // Hz, as a list import shows it
  std::string refusal;    // why it was not taken; empty when it was
  std::string cause;      // the system's reason, when there is one
};

TakenSound TakeSoundFile(const std::string& path);

inline constexpr char kNotASoundNotice[] = "不是有效的声音文件！";
inline constexpr char kOtherSoundThereNotice[] = "download目录中已有同名的另一个声音文件，没有覆盖它，也没有加入！";
inline constexpr char kUnlistableNameNotice[] = "文件名含有“\\”或控制字符，列表文件无法记录，没有加入！";
