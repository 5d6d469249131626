#pragma once
// The station's traceability log: one record per module that met the
// station, appended and put on the disk before its result is shown, so
// that a power cut loses nothing an operator has seen. CSV when the file's
// name ends in ".csv" (a header row first when the file is new or empty),
// JSON lines otherwise.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// How a module's turn at the station ended.
enum class ModuleEnd { Pass, Fail, Stopped };

// One module's record.
struct ModuleRecord {
  std::chrono::system_clock::time_point time;  // when its result came
  std::string port;     // as the user named it
  std::string device;   // the device path, the stable by-path name where one points at it
  int capacityCode = -1;  // from the probe reply (2^k Mbit); -1: none
  int baud = 0;           // the rate it answered at
  std::string setName, setSha256;
  ModuleEnd end = ModuleEnd::Fail;
  bool verified = false;  // its read-back found every page as sent
  double seconds = 0;     // from its answer to its result
  std::string error;      // the notice it failed with; empty on a pass
  std::string cause;      // in words, or empty
};

// "PASS", "FAIL", "STOPPED".
const char* ModuleEndText(ModuleEnd end);
// The time in ISO 8601, UTC, to the second: "2025-03-01T08:04:05Z".
std::string IsoTimeText(std::chrono::system_clock::time_point time);

// The log's columns, in the order CSV lines and JSON objects give them.
inline constexpr const char* kTraceFields[] = {"time", "port", "device", "model", "mbit", "baud", "set",
                                               "sha256", "result", "verified", "seconds", "error", "cause"};

// A record as one CSV line and as one JSON line, without the line end.
std::string TraceCsvLine(const ModuleRecord& record);
std::string TraceJsonLine(const ModuleRecord& record);
// A field quoted as CSV needs it: in '"' (each '"' doubled) when it holds a
// comma, a quote, a line end or leading or trailing space. One that a
// spreadsheet would take for a formula (starting with '=', '+', '-' or '@')
// gets a "'" before it, so that it shows as text.
std::string CsvField(const std::string& text);

class TraceLog {
 public:
  // Opens path for appending, made when missing; the file stays held (no
  // other writer) while the log is open. Nothing when it cannot be opened,
  // with why in *cause (FileCause). A file that is there is appended to
  // only when it is a log of this form: a CSV one starting with the
  // header row (a header cut short, the file holding nothing else, is
  // completed), a JSON one with a record; another is left as it is and
  // refused, with *foreign set and the reason in *cause.
  static std::unique_ptr<TraceLog> Open(const std::string& path, std::string* cause = nullptr,
                                        bool* foreign = nullptr);
  ~TraceLog();
  TraceLog(const TraceLog&) = delete;
  TraceLog& operator=(const TraceLog&) = delete;

  // Appends the record and syncs the file (FileSync). Safe from several
  // threads at once. False when the disk did not take it, with why in
  // *cause.
  bool Append(const ModuleRecord& record, std::string* cause = nullptr);

  const std::string& Path() const { return path_; }
  bool Csv() const { return csv_; }

 private:
  TraceLog(std::string path, int handle, bool csv) : path_(std::move(path)), handle_(handle), csv_(csv) {}
  bool Write(const std::string& text, std::string* cause);

  std::string path_;
  int handle_;
  bool csv_;
  std::mutex mu_;
};
