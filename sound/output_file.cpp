#include "sound/output_file.h"

#include <sys/stat.h>

#include "app/file_routines.h"

bool CloseOutput(int handle, const std::string& path) {
  bool ok = FileFlush(handle);
  ok = FileClose(handle) && ok;
  // An open file whose folder was removed still takes writes; it is gone all the same.
  struct stat st {};
  ok = ok && ::stat(path.c_str(), &st) == 0;
  if (!ok) FileDelete(path);
  return ok;
}
