/*
 * Formats module records as CSV or JSON lines and appends them to a log file, syncing it after a
 * write. TraceLog::Open picks the form from the path's ending, checks that the head of an existing
 * file fits that form, and mends a partial header or a missing line end before it hands out the
 * log. Append formats its record first and takes the lock only for the write, so that lines from
 * several threads do not mix. Both forms draw on the same text helpers, which keeps their values
 * alike.
 */
#include "station/trace_log.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string_view>

#include "files/app_dir.h"
#include "files/file_cause.h"
#include "files/file_routines.h"
#include "files/json_line.h"
#include "link/dir_image.h"

namespace {

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

// The model a capacity code names, empty when none does.
std::string ModelOfCode(int capacityCode) {
  const int model = capacityCode >= 0 ? ModelOfCapacityCode(capacityCode) : -1;
  return model >= 0 ? ModelName(model) : "";
}

// A log's first line, the header row or a JSON record's start, is looked
// for in this much of the file.
constexpr int64_t kHeadBytes = 4096;
// Fits only while TraceJsonLine sets "time" first: ordered_json keeps the order of insertion.
constexpr char kJsonRecordStart[] = "{\"time\":";

std::string CsvHeader() {
  std::string header;
  for (const char* field : kTraceFields) {
    if (!header.empty()) header += ',';
    header += field;
  }
  return header;
}

}  // namespace

const char* ModuleEndText(ModuleEnd end) {
  switch (end) {
    case ModuleEnd::Pass: return "PASS";
    case ModuleEnd::Fail: return "FAIL";
    case ModuleEnd::Stopped: return "STOPPED";
  }
  return "";
}

std::string IsoTimeText(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor rounds down even before 1970, where a cast would round towards zero and could land on
  // the next day. So second - day stays within 0 to 86399 seconds.
  const auto second = floor<seconds>(time);
  const auto day = floor<days>(second);
  const year_month_day date(day);
  const hh_mm_ss clock(second - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::string CsvField(const std::string& given) {
  // The "'" is put on before the test for quoting, so it ends up inside the quotes: =a,b becomes
  // "'=a,b".
  const bool formula = !given.empty() && std::string_view("=+-@").find(given.front()) != std::string_view::npos;
  const std::string text = formula ? "'" + given : given;
  const bool quoted = text.find_first_of(",\"\r\n") != std::string::npos ||
                      (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quoted) return text;
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string TraceCsvLine(const ModuleRecord& r) {
  const std::string fields[] = {IsoTimeText(r.time),
                                r.port,
                                r.device,
                                ModelOfCode(r.capacityCode),
                                r.capacityCode >= 0 ? std::to_string(1 << r.capacityCode) : "",
                                r.baud ? std::to_string(r.baud) : "",
                                r.setName,
                                r.setSha256,
                                ModuleEndText(r.end),
                                r.verified ? "yes" : "no",
                                SecondsText(r.seconds),
                                r.error,
                                r.cause};
  // Catches a missing column but not two swapped ones: the order above has to follow kTraceFields
  // by hand.
  static_assert(std::size(fields) == std::size(kTraceFields));
  std::string line = CsvField(fields[0]);
  for (std::size_t i = 1; i < std::size(fields); ++i) {
    line += ',';
    line += CsvField(fields[i]);
  }
  return line;
}

std::string TraceJsonLine(const ModuleRecord& r) {
  nlohmann::ordered_json j;
  const auto orNull = [](const std::string& text) { return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text); };
  j["time"] = IsoTimeText(r.time);
  j["port"] = r.port;
  j["device"] = orNull(r.device);
  j["model"] = orNull(ModelOfCode(r.capacityCode));
  // The code is an exponent: 5 gives 1 << 5 = 32. Code 0 is valid and gives 1, hence the test for
  // >= 0, whereas a baud of 0 means none and becomes null.
  j["mbit"] = r.capacityCode >= 0 ? nlohmann::ordered_json(1 << r.capacityCode) : nlohmann::ordered_json();
  j["baud"] = r.baud ? nlohmann::ordered_json(r.baud) : nlohmann::ordered_json();
  j["set"] = r.setName;
  j["sha256"] = r.setSha256;
  j["result"] = ModuleEndText(r.end);
  j["verified"] = r.verified;
  // Goes through the one-decimal text so that both forms give the same figure: 12.34 is logged as
  // 12.3.
  j["seconds"] = std::stod(SecondsText(r.seconds));
  j["error"] = orNull(r.error);
  j["cause"] = orNull(r.cause);
  return JsonLine(j);
}

std::unique_ptr<TraceLog> TraceLog::Open(const std::string& path, std::string* cause, bool* foreign) {
  ClearFileFailure();
  int handle = FileExists(path) ? FileOpen(path, 2) : FileCreateNew(path);
  // Made meanwhile by someone else: it is theirs to share.
  if (handle == -1 && FileExists(path)) handle = FileOpen(path, 2);
  if (handle == -1) {
    if (cause) *cause = FileCause();
    return nullptr;
  }
  // From here log owns the handle, so a later return of nullptr closes the file through the
  // destructor.
  std::unique_ptr<TraceLog> log(new TraceLog(path, handle, EndsWithAnyCase(path, ".csv")));
  const int64_t size = FileSeek(handle, 0, 2);
  std::string start;
  if (size > 0) {
    // What the file starts with tells whether it is a log of this form.
    std::string head(static_cast<std::size_t>(std::min<int64_t>(size, kHeadBytes)), '\0');
    FileSeek(handle, 0, 0);
    // A negative count is taken as 0, since resize would see it as a huge size. The empty head
    // then passes neither test below, and the file is refused.
    head.resize(static_cast<std::size_t>(std::max(FileRead(handle, head.data(), static_cast<int>(head.size())), 0)));
    const std::size_t lineEnd = head.find('\n');
    const std::string first = head.substr(0, lineEnd);
    const std::string header = CsvHeader();
    // Below, rfind(x, 0) == 0 asks whether the text starts with x. It is used both ways round: the
    // file's line may run on past ours, or stop short within it.
    const std::string ours = log->csv_ ? header : std::string(kJsonRecordStart);
    // A JSON log's first record may have been cut short in its first name
    // and others appended after it on lines of their own.
    const bool whole = log->csv_ ? first == header || first == header + "\r"
                                 : first.rfind(ours, 0) == 0 || (!first.empty() && ours.rfind(first, 0) == 0);
    // A power cut while the header was written: it is completed.
    const bool cut = lineEnd == std::string::npos && static_cast<int64_t>(head.size()) == size &&
                     ours.rfind(first, 0) == 0;
    if (!whole && !cut) {
      if (foreign) *foreign = true;
      if (cause)
        *cause = log->csv_ ? "not a station log: its first line is not the header \"" + header + "\""
                           : "not a station log: its first line is not a record";
      return nullptr;
    }
    // A file holding just "time,po" gets "rt,device" and the rest of the header. A full header
    // without its line end counts as cut too, and gets only the "\n".
    if (log->csv_ && cut) {
      start = header.substr(first.size()) + "\n";
    } else {
      // A record cut short (a power cut while it was written) is left as
      // it is; the next one starts on a line of its own.
      char last = '\n';
      FileSeek(handle, size - 1, 0);
      // If this read fails, last keeps its '\n' and no line end is added.
      FileRead(handle, &last, 1);
      if (last != '\n') start += '\n';
    }
    // The checks above moved the file position away from the end, where new text belongs.
    FileSeek(handle, 0, 2);
  } else if (log->csv_) {
    // An empty JSON log gets nothing here; its first record is what a later Open knows it by.
    start = CsvHeader() + "\n";
  }
  if (!start.empty() && !log->Write(start, cause)) return nullptr;
  return log;
}

TraceLog::~TraceLog() { FileClose(handle_); }

// Takes no lock itself: Append holds mu_, and Open calls it before another thread can have the
// log. False does not prove the text absent, as the sync may fail after the write went through.
bool TraceLog::Write(const std::string& text, std::string* cause) {
  ClearFileFailure();
  if (FileWriteAll(handle_, text.data(), text.size()) && FileSync(handle_)) return true;
  if (cause) *cause = FileCause();
  return false;
}

bool TraceLog::Append(const ModuleRecord& record, std::string* cause) {
  // The line end goes out in the same write as its record, so the next record normally starts on a
  // fresh line.
  const std::string line = (csv_ ? TraceCsvLine(record) : TraceJsonLine(record)) + "\n";
  std::lock_guard lock(mu_);
  return Write(line, cause);
}
