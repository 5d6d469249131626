#include "app/file_routines.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr std::size_t kChunk = 64 * 1024;

struct OpenFile {
  int fd = -1;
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
std::map<int, std::unique_ptr<OpenFile>> gFiles;
int gNextHandle = 3;
bool gSharedReading = false;
thread_local FileFailure gFailure;

OpenFile* Find(int handle) {
  std::lock_guard lock(gFilesLock);
  auto it = gFiles.find(handle);
  return it == gFiles.end() ? nullptr : it->second.get();
}

void Failed(int error, const std::string& path) {
  gFailure.error = error;
  gFailure.path = path;
}

bool WriteAll(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool FlushWrites(OpenFile& f) {
  if (f.writeLen == 0) return !f.failed;
  if (!f.failed && !WriteAll(f.fd, f.buf.data(), f.writeLen)) {
    f.failed = true;
    Failed(errno, f.path);
  }
  f.writeLen = 0;
  return !f.failed;
}

// Gives back read-ahead bytes so the kernel position is the logical one.
void DropReadAhead(OpenFile& f) {
  if (f.readLen > f.readPos) ::lseek(f.fd, -static_cast<off_t>(f.readLen - f.readPos), SEEK_CUR);
  f.readPos = f.readLen = 0;
}

int Register(int fd, bool writable, const std::string& path) {
  auto f = std::make_unique<OpenFile>();
  f->fd = fd;
  f->path = path;
  f->writable = writable;
  f->buf.resize(kChunk);
  std::lock_guard lock(gFilesLock);
  int handle = gNextHandle++;
  gFiles[handle] = std::move(f);
  return handle;
}

// 0 for a regular file, otherwise the error that refuses it.
int NotRegular(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISREG(st.st_mode)) return 0;
  return S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
}

}  // namespace

int FileOpen(const std::string& path, int mode) {
  const bool writing = mode != 0;
  // Non-blocking, so that opening a FIFO does not wait for a writer; for a
  // regular file the flag changes nothing.
  int fd = ::open(path.c_str(), (writing ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    Failed(errno, path);
    return -1;
  }
  int error = NotRegular(fd);
  const int lock = gSharedReading && !writing ? LOCK_SH : LOCK_EX;
  if (error == 0 && ::flock(fd, lock | LOCK_NB) != 0) error = errno;
  if (error != 0) {
    ::close(fd);
    Failed(error, path);
    return -1;
  }
  return Register(fd, writing, path);
}

void SetSharedReading(bool shared) { gSharedReading = shared; }

int FileCreate(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    Failed(errno, path);
    return -1;
  }
  // Lock before emptying, so a file another opener holds is left intact.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
    Failed(errno, path);
    ::close(fd);
    return -1;
  }
  return Register(fd, true, path);
}

int FileCreateNew(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    Failed(errno, path);
    return -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    Failed(errno, path);
    ::close(fd);
    ::unlink(path.c_str());
    return -1;
  }
  return Register(fd, true, path);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

int64_t FileSeek(int handle, int64_t offset, int origin) {
  OpenFile* f = Find(handle);
  if (!f) return -1;
  FlushWrites(*f);
  DropReadAhead(*f);
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(f->fd, static_cast<off_t>(offset), whence);
  return pos < 0 ? -1 : static_cast<int64_t>(pos);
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
      if (want >= kChunk) {  // large reads bypass the buffer
        ssize_t r = ::read(f->fd, out + done, want);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<int>(r);
        continue;
      }
      ssize_t r = ::read(f->fd, f->buf.data(), kChunk);
      if (r < 0 && errno == EINTR) continue;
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
  if (f->writeLen + n > kChunk) {
    if (!FlushWrites(*f)) return 0;
    if (n >= kChunk) {
      if (!WriteAll(f->fd, in, n)) {
        f->failed = true;
        Failed(errno, f->path);
        return 0;
      }
      return count;
    }
  }
  std::memcpy(f->buf.data() + f->writeLen, in, n);
  f->writeLen += n;
  return count;
}

bool FileFlush(int handle) {
  OpenFile* f = Find(handle);
  return f && FlushWrites(*f);
}

bool FileClose(int handle) {
  std::unique_ptr<OpenFile> f;
  {
    std::lock_guard lock(gFilesLock);
    auto it = gFiles.find(handle);
    if (it == gFiles.end()) return false;
    f = std::move(it->second);
    gFiles.erase(it);
  }
  bool ok = FlushWrites(*f);
  if (::close(f->fd) != 0 && ok) {
    ok = false;
    Failed(errno, f->path);
  }
  return ok;
}

// A removal is mostly the clean-up after another failure, whose cause is
// the one worth keeping.
bool FileDelete(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool FileSync(int handle) {
  OpenFile* f = Find(handle);
  if (!f || !FlushWrites(*f)) return false;
  int r;
  do r = ::fsync(f->fd);
  while (r != 0 && errno == EINTR);
  if (r != 0) Failed(errno, f->path);
  return r == 0;
}

bool FileReplace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    Failed(errno, to);
    return false;
  }
  // The rename lives in the folder: its entry must reach the disk too.
  const std::size_t slash = to.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return true;  // the file is in place; only its durability is unconfirmed
  ::fsync(dir);
  ::close(dir);
  return true;
}

FileFailure LastFileFailure() { return gFailure; }

void ClearFileFailure() { gFailure = FileFailure(); }

void NoteFileFailure(int error, const std::string& path) { Failed(error, path); }
