/*
 * Buffers reads and writes over the Sys calls and hands out integer handles for them. Opening puts
 * an OpenFile in a table under a lock; later calls look it up and then use it without the lock, so
 * a handle must stay with one thread. One buffer serves both directions: a read first flushes
 * pending writes, and a write first gives back read-ahead. Pending bytes reach the file on a
 * flush, sync, seek, read, close or when the buffer would overflow. Recorded failures go to a
 * thread-local slot.
 */
#include "files/file_routines.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "files/app_dir.h"
#include "files/file_sys.h"

namespace {

constexpr std::size_t kChunk = 64 * 1024;

struct OpenFile {
  NativeFile file = kNoNativeFile;
  std::string path;
  bool writable = false;
  bool failed = false;            // a write to the disk fell short
  std::vector<unsigned char> buf; // read-ahead or pending writes
  std::size_t readPos = 0;        // next byte of buf to hand out (reading)
  std::size_t readLen = 0;        // valid bytes in buf (reading)
  std::size_t writeLen = 0;       // pending bytes in buf (writing)
};

// The table of handles is shared by every thread; each OpenFile is used by
// the one thread that opened it.
std::mutex gFilesLock;
// The unique_ptr keeps an OpenFile at one address while other handles come and go, so the pointer
// from Find holds until its own handle is closed.
std::map<int, std::unique_ptr<OpenFile>> gFiles;
// Numbers are not given back at closing, so an old handle is not mistaken for a file opened later.
int gNextHandle = 3;
bool gSharedReading = false;
thread_local FileFailure gFailure;
FileSys gSystemCalls;
std::atomic<FileSys*> gSys{&gSystemCalls};

OpenFile* Find(int handle) {
  std::lock_guard lock(gFilesLock);
  auto it = gFiles.find(handle);
  return it == gFiles.end() ? nullptr : it->second.get();
}

void Failed(int error, const std::string& path) {
  gFailure.error = error;
  gFailure.path = path;
}

bool FlushWrites(OpenFile& f) {
  if (f.writeLen == 0) return !f.failed;
  if (!f.failed && !SysWriteAll(f.file, f.buf.data(), f.writeLen)) {
    f.failed = true;
    Failed(errno, f.path);
  }
  // Pending bytes are dropped even when the write failed; they are not tried again, and the failed
  // flag carries the loss on to FileClose.
  f.writeLen = 0;
  return !f.failed;
}

// Gives back read-ahead bytes so the kernel position is the logical one.
void DropReadAhead(OpenFile& f) {
  // With 65536 bytes read ahead and 100 handed out, the system position moves back by 65436.
  if (f.readLen > f.readPos) SysSeek(f.file, -static_cast<int64_t>(f.readLen - f.readPos), 1);
  f.readPos = f.readLen = 0;
}

int Register(NativeFile file, bool writable, const std::string& path) {
  if (file == kNoNativeFile) {
    // errno still belongs to the Sys call made for the file argument, so no other call may come
    // before this.
    Failed(errno, path);
    return -1;
  }
  auto f = std::make_unique<OpenFile>();
  f->file = file;
  f->path = path;
  f->writable = writable;
  f->buf.resize(kChunk);
  std::lock_guard lock(gFilesLock);
  int handle = gNextHandle++;
  gFiles[handle] = std::move(f);
  return handle;
}

}  // namespace

int FileOpen(const std::string& path, int mode) {
  const bool writing = mode != 0;
  // Sharing is granted to readers only; an opening for writing is exclusive whatever the setting.
  return Register(SysOpen(path, writing, gSharedReading && !writing), writing, path);
}

void SetSharedReading(bool shared) { gSharedReading = shared; }

bool SharedReading() { return gSharedReading; }

int FileCreate(const std::string& path) { return Register(SysCreate(path), true, path); }

int FileCreateNew(const std::string& path) { return Register(SysCreateNew(path), true, path); }

bool FileExists(const std::string& path) { return SysExists(path); }

int64_t FileSeek(int handle, int64_t offset, int origin) {
  OpenFile* f = Find(handle);
  if (!f) return -1;
  // Both steps must come before the seek: with origin 1 the offset counts from the system's
  // position, which is the caller's only once writes are out and read-ahead is given back.
  FlushWrites(*f);
  DropReadAhead(*f);
  return SysSeek(f->file, offset, origin);
}

int FileRead(int handle, void* buffer, int count) {
  OpenFile* f = Find(handle);
  if (!f || count <= 0) return 0;
  FlushWrites(*f);
  auto* out = static_cast<unsigned char*>(buffer);
  int done = 0;
  while (done < count) {
    if (f->readPos == f->readLen) {
      std::size_t want = static_cast<std::size_t>(count - done);
      // On an empty buffer a read of 100000 asks the system for all of it; if 65536 arrive, the
      // remaining 34464 are below kChunk and come through the buffer.
      if (want >= kChunk) {  // large reads bypass the buffer
        const int64_t r = SysRead(f->file, out + done, want);
        if (r <= 0) break;
        done += static_cast<int>(r);
        continue;
      }
      const int64_t r = SysRead(f->file, f->buf.data(), kChunk);
      // End of file and failure both end the loop here, and the bytes gathered so far are still
      // returned.
      if (r <= 0) break;
      f->readPos = 0;
      f->readLen = static_cast<std::size_t>(r);
    }
    std::size_t take = std::min(f->readLen - f->readPos, static_cast<std::size_t>(count - done));
    std::memcpy(out + done, f->buf.data() + f->readPos, take);
    f->readPos += take;
    done += static_cast<int>(take);
  }
  return done;
}

int FileWrite(int handle, const void* buffer, int count) {
  OpenFile* f = Find(handle);
  if (!f || !f->writable || count <= 0 || f->failed) return 0;
  DropReadAhead(*f);
  const auto* in = static_cast<const unsigned char*>(buffer);
  std::size_t n = static_cast<std::size_t>(count);
  // With 65000 bytes pending, a write of 1000 flushes them and is then buffered itself. One of
  // 70000 goes straight to the file after that flush, which keeps the bytes in order.
  if (f->writeLen + n > kChunk) {
    if (!FlushWrites(*f)) return 0;
    if (n >= kChunk) {
      if (!SysWriteAll(f->file, in, n)) {
        f->failed = true;
        Failed(errno, f->path);
        return 0;
      }
      return count;
    }
  }
  std::memcpy(f->buf.data() + f->writeLen, in, n);
  f->writeLen += n;
  // The bytes may so far be only in the buffer; a disk error then shows at a later flush or at
  // FileClose.
  return count;
}

bool FileWriteAll(int handle, const void* buffer, std::size_t count) {
  return FileWrite(handle, buffer, static_cast<int>(count)) == static_cast<int>(count);
}

bool FileFlush(int handle) {
  OpenFile* f = Find(handle);
  return f && FlushWrites(*f);
}

bool FileClose(int handle) {
  std::unique_ptr<OpenFile> f;
  {
    // The entry leaves the table under the lock, but flushing and closing happen outside it, so a
    // slow disk does not hold up other threads' handles.
    std::lock_guard lock(gFilesLock);
    auto it = gFiles.find(handle);
    if (it == gFiles.end()) return false;
    f = std::move(it->second);
    gFiles.erase(it);
  }
  bool ok = FlushWrites(*f);
  // The file is closed even after a failed flush, and the flush's cause is then kept rather than
  // replaced by one from closing.
  if (!SysClose(f->file) && ok) {
    ok = false;
    Failed(errno, f->path);
  }
  return ok;
}

// A removal is mostly the clean-up after another failure, whose cause is
// the one worth keeping.
bool FileDelete(const std::string& path) { return SysDelete(path); }

bool MakeDirs(const std::string& path) {
  if (path.empty() || SysExists(path)) return true;
  const std::string_view parent = PathParent(path);
  // Parents are made first: for "a/b/c" with nothing there, "a", then "a/b", then the whole path.
  if (!parent.empty() && !MakeDirs(std::string(parent))) return false;
  return SysMakeDir(path);
}

bool FileSync(int handle) {
  OpenFile* f = Find(handle);
  if (!f || !FlushWrites(*f)) return false;
  if (gSys.load()->Sync(f->file)) return true;
  Failed(errno, f->path);
  return false;
}

bool FileReplace(const std::string& from, const std::string& to) {
  if (SysReplace(from, to)) return true;
  Failed(errno, to);
  return false;
}

void SetFileSys(FileSys* sys) { gSys.store(sys ? sys : &gSystemCalls); }

FileFailure LastFileFailure() { return gFailure; }

void ClearFileFailure() { gFailure = FileFailure(); }

void NoteFileFailure(int error, const std::string& path) { Failed(error, path); }

bool SameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  // Going through u8string makes the path read the bytes as UTF-8 instead of the system's narrow
  // encoding.
  const auto pathOf = [](const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); };
  std::error_code error;
  const fs::path pa = pathOf(a), pb = pathOf(b);
  if (fs::exists(pa, error) && fs::exists(pb, error)) return fs::equivalent(pa, pb, error);
  std::error_code ea, eb;
  // Made absolute first, so that "x" and its full path can compare equal even when neither exists
  // yet.
  const fs::path ca = fs::weakly_canonical(fs::absolute(pa, ea), ea);
  const fs::path cb = fs::weakly_canonical(fs::absolute(pb, eb), eb);
  return !ea && !eb && ca == cb;
}
