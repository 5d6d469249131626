/*
 * Writes rows as list lines through a handle that ends either committed or discarded, and reports
 * the outcome as a notice and, on failure, a cause.
 */
#include "list/list_export.h"

#include "files/file_cause.h"
#include "files/file_routines.h"
#include "files/safe_write.h"
#include "list/list_lines.h"

ListExportResult ExportListFile(const std::string& listPath, const std::vector<std::string>& rows) {
  ListExportResult result;
  // Cleared first so that a failure left by earlier work is not reported as this one's cause.
  ClearFileFailure();
  const int list = SafeCreate(listPath);
  bool written = list != -1;
  for (std::size_t i = 0; i < rows.size() && written; ++i) {
    const std::string line = ListFileLine(rows[i]);
    written = FileWriteAll(list, line.data(), line.size());
  }
  if (list != -1 && !written) SafeDiscard(list);
  result.written = written && SafeCommit(list);
  result.notice = result.written ? kListCreatedNotice : kListFailedNotice;
  if (!result.written) result.cause = FileCause();
  return result;
}
