#include "files/safe_write.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "files/file_routines.h"
#include "files/file_sys.h"

namespace {

struct Pending {
  std::string target;
  std::string temporary;
  int hold = -1;  // the existing target, locked against other openers
  int slot = -1;  // its place in gSignalSlots, -1 when none was free
};

// The writes under way, by handle of the temporary; several threads may
// each make files of their own.
std::mutex gPendingLock;
std::map<int, Pending> gPending;

// The temporaries' paths as a signal handler can reach them: fixed buffers,
// a slot's path written while it is marked free.
constexpr int kSignalSlots = 16;
constexpr std::size_t kSlotPath = 4096;
struct SignalSlot {
  std::atomic<bool> used{false};
  char path[kSlotPath];
};
SignalSlot gSignalSlots[kSignalSlots];

// Removers of temporaries that other file routines keep (a loaded module's).
std::atomic<void (*)()> gAlsoRemove[4];

// With gPendingLock held, as every use of the slots and names below.
int TakeSlot(const std::string& path) {
  if (path.size() >= kSlotPath) return -1;
  for (int i = 0; i < kSignalSlots; ++i) {
    SignalSlot& s = gSignalSlots[i];
    if (s.used.load()) continue;
    std::memcpy(s.path, path.c_str(), path.size() + 1);
    s.used.store(true);
    return i;
  }
  return -1;
}

void FreeSlot(int slot) {
  if (slot >= 0) gSignalSlots[slot].used.store(false);
}

unsigned gTemporaries = 0;  // makes each temporary name of this process new

// Where the folder part of a path ends: after its last separator ("\\"
// counts only where the system takes it for one), 0 when there is none.
std::size_t NameStart(const std::string& path) {
  const bool backslash = std::filesystem::path::preferred_separator == '\\';
  const std::size_t sep = path.find_last_of(backslash ? "/\\" : "/");
  return sep == std::string::npos ? 0 : sep + 1;
}

// ".NAME.tmp-PID-N" beside the target: hidden, and not ending in the
// target's extension, so no listing takes it for a finished file.
std::string TemporaryName(const std::string& target) {
  const std::size_t start = NameStart(target);
  constexpr std::size_t kBaseKept = 200;  // leaves room in a 255-byte name
  const std::string base = target.substr(start, kBaseKept);
  return target.substr(0, start) + "." + base + ".tmp-" + std::to_string(SysProcessId()) + "-" +
         std::to_string(++gTemporaries);
}

// A failure of the temporary is told as the target's: the name the user gave.
void BlameTarget(const Pending& p) {
  const FileFailure failure = LastFileFailure();
  if (failure.path == p.temporary) NoteFileFailure(failure.error, p.target);
}

void Forget(std::map<int, Pending>::iterator it) {
  FreeSlot(it->second.slot);
  if (it->second.hold != -1) FileClose(it->second.hold);
  gPending.erase(it);
}

}  // namespace

int SafeCreate(const std::string& path) {
  Pending p;
  p.target = path;
  if (FileExists(path)) {
    // Refused as writing over it in place would be: held, read-only, a folder.
    p.hold = FileOpen(path, 1);
    if (p.hold == -1) return -1;
  }
  std::lock_guard lock(gPendingLock);
  int handle = -1;
  // A name left by an earlier process of the same number is skipped.
  for (int tries = 0; tries < 100 && handle == -1; ++tries) {
    p.temporary = TemporaryName(path);
    handle = FileCreateNew(p.temporary);
    if (handle == -1 && !FileExists(p.temporary)) break;  // the folder refuses
  }
  if (handle == -1) {
    BlameTarget(p);
    if (p.hold != -1) FileClose(p.hold);
    return -1;
  }
  p.slot = TakeSlot(p.temporary);
  gPending[handle] = std::move(p);
  return handle;
}

namespace {

// With gPendingLock held: the temporary's bytes onto the disk and into place
// at to; the temporary removed when that fails. Closes the handle.
bool Commit(std::map<int, Pending>::iterator it, int handle, const std::string& to) {
  Pending& p = it->second;
  bool ok = FileSync(handle);
  ok = FileClose(handle) && ok;
  // The hold ends first: a system that cannot rename over an open file
  // would refuse otherwise.
  if (p.hold != -1) FileClose(p.hold);
  p.hold = -1;
  ok = ok && FileReplace(p.temporary, to);
  if (!ok) {
    const FileFailure failure = LastFileFailure();
    if (failure.path == p.temporary) NoteFileFailure(failure.error, to);
    FileDelete(p.temporary);
  }
  Forget(it);
  return ok;
}

}  // namespace

bool SafeCommit(int handle) {
  std::lock_guard lock(gPendingLock);
  auto it = gPending.find(handle);
  if (it == gPending.end()) return false;
  const std::string target = it->second.target;
  return Commit(it, handle, target);
}

bool SafeCommitAs(int handle, const std::string& path) {
  std::lock_guard lock(gPendingLock);
  auto it = gPending.find(handle);
  if (it == gPending.end()) return false;
  return Commit(it, handle, path);
}

void SafeDiscard(int handle) {
  std::lock_guard lock(gPendingLock);
  auto it = gPending.find(handle);
  if (it == gPending.end()) return;
  FileClose(handle);
  // A write that failed on the way (a full disk) is told as the target's too.
  BlameTarget(it->second);
  FileDelete(it->second.temporary);
  Forget(it);
}

void RemoveSafeTemporaries() {
  for (SignalSlot& s : gSignalSlots)
    if (s.used.load()) std::remove(s.path);
  for (std::atomic<void (*)()>& remove : gAlsoRemove)
    if (void (*const r)() = remove.load()) r();
}

void RemoveAlsoWithSafeTemporaries(void (*remove)()) {
  for (std::atomic<void (*)()>& slot : gAlsoRemove) {
    void (*none)() = nullptr;
    if (slot.load() == remove || slot.compare_exchange_strong(none, remove)) return;
  }
}
