#pragma once
// The notices of WAV import and WAV export besides those about the file's
// own content (WavRefusalNotice, SoundRefusalNotice). The window and
// orvel-cli both show them, so both say exactly the same. UTF-8.

inline constexpr char kImportOpenFailedNotice[] = "打开文件失败，请检查文件是否存在或正被使用！";
inline constexpr char kImportCreateFailedNotice[] = "创建输出文件失败，请检查download子目录或磁盘空间！";
inline constexpr char kImportDoneNotice[] = "成功导入WAV文件！";
inline constexpr char kImportStoppedNotice[] = "用户强制终止，导入失败！";

inline constexpr char kExportOpenFailedNotice[] = "打开BIN文件失败，请检查该文件是否存在并且未被其他程序使用！";
inline constexpr char kExportCreateFailedNotice[] =
    "创建WAV文件失败，请检查是否已有同名WAV文件并被其他程序使用！";
inline constexpr char kExportDoneNotice[] = "转换WAV文件成功，保存在与被转换文件同一目录下！";
inline constexpr char kExportStoppedNotice[] = "用户强制终止，转换失败！";
