/*
 * Carries out the file calls on POSIX descriptors, with the descriptor number itself as the
 * NativeFile. The openers take a flock without waiting and keep it until the descriptor is closed,
 * so closing is also what lets other openers in. Where an opener has to undo its work, it saves
 * errno first, since the callers read the cause from there.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "files/file_sys.h"

namespace {

int Fd(NativeFile file) { return static_cast<int>(file); }

// 0 for a regular file, otherwise the error that refuses it.
int NotRegular(int fd) {
  struct stat st {};
  // Asks about the open descriptor, not the path, so the answer is about the very file that was
  // opened.
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISREG(st.st_mode)) return 0;
  return S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
}

}  // namespace

NativeFile SysOpen(const std::string& path, bool writing, bool sharedReaders) {
  // Non-blocking, so that opening a FIFO does not wait for a writer; for a
  // regular file the flag changes nothing.
  const int fd = ::open(path.c_str(), (writing ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return kNoNativeFile;
  int error = NotRegular(fd);
  // LOCK_NB makes a held file fail at once with EWOULDBLOCK instead of waiting for its holder.
  if (error == 0 && ::flock(fd, (sharedReaders ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) error = errno;
  if (error != 0) {
    ::close(fd);
    errno = error;
    return kNoNativeFile;
  }
  return fd;
}

NativeFile SysCreate(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return kNoNativeFile;
  // Lock before emptying, so a file another opener holds is left intact.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return kNoNativeFile;
  }
  return fd;
}

NativeFile SysCreateNew(const std::string& path) {
  // O_EXCL makes the check and the creation one step, so two processes cannot both create the same
  // name.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return kNoNativeFile;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // The file is this call's own creation, so it is removed again when the lock cannot be had.
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    errno = error;
    return kNoNativeFile;
  }
  return fd;
}

std::int64_t SysRead(NativeFile file, void* buffer, std::size_t count) {
  for (;;) {
    const ssize_t r = ::read(Fd(file), buffer, count);
    // A signal that interrupts the call before any byte has moved is no failure; the read is
    // simply repeated.
    if (r < 0 && errno == EINTR) continue;
    return r < 0 ? -1 : static_cast<std::int64_t>(r);
  }
}

bool SysWriteAll(NativeFile file, const void* bytes, std::size_t count) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  while (count > 0) {
    const ssize_t w = ::write(Fd(file), p, count);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    // A write may take only part: after 1000 of 4096 bytes the next call starts at byte 1000 with
    // 3096 left.
    p += w;
    count -= static_cast<std::size_t>(w);
  }
  return true;
}

std::int64_t SysSeek(NativeFile file, std::int64_t offset, int origin) {
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  const off_t pos = ::lseek(Fd(file), static_cast<off_t>(offset), whence);
  return pos < 0 ? -1 : static_cast<std::int64_t>(pos);
}

bool SysSync(NativeFile file) {
  int r;
  do r = ::fsync(Fd(file));
  while (r != 0 && errno == EINTR);
  return r == 0;
}

bool SysClose(NativeFile file) { return ::close(Fd(file)) == 0; }

bool SysReplace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  // The rename lives in the folder: its entry must reach the disk too.
  const std::size_t slash = to.rfind('/');
  // "a/b" gives "a", "/b" gives "/", and a bare "b" gives the current folder.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return true;  // the file is in place; only its durability is unconfirmed
  ::fsync(dir);
  ::close(dir);
  return true;
}

bool SysDelete(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool SysExists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a link whose target is gone still counts as there.
  return ::lstat(path.c_str(), &st) == 0;
}

// EEXIST counts as success, so it does no harm when another process makes the folder first.
bool SysMakeDir(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

long SysProcessId() { return static_cast<long>(::getpid()); }
