#include "sound/output_file.h"

#include "files/file_routines.h"

bool CloseOutput(int handle, const std::string& path) {
  bool ok = FileFlush(handle);
  ok = FileClose(handle) && ok;
  // An open file whose folder was removed still takes writes; it is gone all the same.
  ok = ok && FileExists(path);
  if (!ok) FileDelete(path);
  return ok;
}
