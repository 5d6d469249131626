/*
 * Carries out the same file calls on Windows handles, stored as integers in NativeFile. Paths pass
 * through WideText first, and an empty result is refused before the system is asked. Exclusive use
 * comes from the share mode given at opening, so it ends when the handle is closed. Failing calls
 * have their system error turned into an errno value, which the routines above record and put into
 * words.
 */
#include <windows.h>

#include <cerrno>

#include "files/file_sys.h"
#include "files/win32_text.h"

namespace {

HANDLE Handle(NativeFile file) { return reinterpret_cast<HANDLE>(file); }

// The system's error of the last call as the C library's number, so that
// the routines above tell causes alike on every platform.
void SetErrnoFromSystem() {
  // This must run before any other system call, which could replace the last error.
  switch (::GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: errno = EACCES; break;
    case ERROR_SHARING_VIOLATION:
    // Both ways of finding a file held become EWOULDBLOCK, the number flock gives on Linux, so
    // FileCause has one case for them.
    case ERROR_LOCK_VIOLATION: errno = EWOULDBLOCK; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    case ERROR_FILENAME_EXCED_RANGE: errno = ENAMETOOLONG; break;
    // Codes without a case of their own are told as a general input/output error.
    default: errno = EIO; break;
  }
}

NativeFile Native(HANDLE h) {
  if (h != INVALID_HANDLE_VALUE) return reinterpret_cast<NativeFile>(h);
  SetErrnoFromSystem();
  return kNoNativeFile;
}

// A UTF-8 path the system cannot be given (not UTF-8) is no file.
bool Refused(const std::wstring& wide) {
  if (!wide.empty()) return false;
  errno = ENOENT;
  return true;
}

// The system reads and writes at most 4 GiB less one at a time.
constexpr std::size_t kMostPerCall = 1u << 30;

}  // namespace

NativeFile SysOpen(const std::string& path, bool writing, bool sharedReaders) {
  const std::wstring wide = WideText(path);
  if (Refused(wide)) return kNoNativeFile;
  // CreateFileW refuses a folder with an access error, so the folder is looked for first to give
  // EISDIR. When the lookup itself fails, the opening below goes on and finds the cause.
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    errno = EISDIR;
    return kNoNativeFile;
  }
  // Share mode 0 is real exclusive access: the system refuses every other
  // opener, whatever program it is.
  const DWORD access = writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  // With FILE_SHARE_READ a second opener gets in only if it asks for reading alone and shares
  // reading itself; an exclusive opener is turned away.
  const NativeFile file = Native(::CreateFileW(wide.c_str(), access, sharedReaders ? FILE_SHARE_READ : 0, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file != kNoNativeFile && ::GetFileType(Handle(file)) != FILE_TYPE_DISK) {
    // A device or a pipe (CON, NUL, COM1) would keep the reader waiting.
    ::CloseHandle(Handle(file));
    errno = ENODEV;
    return kNoNativeFile;
  }
  return file;
}

NativeFile SysCreate(const std::string& path) {
  const std::wstring wide = WideText(path);
  if (Refused(wide)) return kNoNativeFile;
  // Opened first and emptied once held, so a file another opener holds is
  // left intact.
  const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Native(h);
  // A newly opened handle stands at position 0, so setting the end of file there empties the file.
  if (!::SetEndOfFile(h)) {
    SetErrnoFromSystem();
    // The cause is taken before CloseHandle, which may set an error of its own.
    const int error = errno;
    ::CloseHandle(h);
    errno = error;
    return kNoNativeFile;
  }
  return Native(h);
}

NativeFile SysCreateNew(const std::string& path) {
  const std::wstring wide = WideText(path);
  if (Refused(wide)) return kNoNativeFile;
  const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  // SetErrnoFromSystem has no case for these two codes and would give EIO, so the name already
  // being taken is told here.
  if (h == INVALID_HANDLE_VALUE && (::GetLastError() == ERROR_FILE_EXISTS || ::GetLastError() == ERROR_ALREADY_EXISTS)) {
    errno = EEXIST;
    return kNoNativeFile;
  }
  return Native(h);
}

std::int64_t SysRead(NativeFile file, void* buffer, std::size_t count) {
  DWORD got = 0;
  // DWORD holds 32 bits, so a larger count is cut to 1 GiB before the cast; the caller gets a
  // short read and may ask again.
  const DWORD want = static_cast<DWORD>(count < kMostPerCall ? count : kMostPerCall);
  // At the end of a disk file ReadFile succeeds with no bytes, which gives the 0 that means end of
  // file.
  if (!::ReadFile(Handle(file), buffer, want, &got, nullptr)) {
    SetErrnoFromSystem();
    return -1;
  }
  return static_cast<std::int64_t>(got);
}

bool SysWriteAll(NativeFile file, const void* bytes, std::size_t count) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  while (count > 0) {
    DWORD put = 0;
    // A count of 2.5 GiB goes out in calls of 1, 1 and 0.5 GiB.
    const DWORD want = static_cast<DWORD>(count < kMostPerCall ? count : kMostPerCall);
    // A call that takes no bytes counts as a failure, as the loop would otherwise never end.
    if (!::WriteFile(Handle(file), p, want, &put, nullptr) || put == 0) {
      SetErrnoFromSystem();
      return false;
    }
    p += put;
    count -= put;
  }
  return true;
}

std::int64_t SysSeek(NativeFile file, std::int64_t offset, int origin) {
  LARGE_INTEGER distance;
  // The distance is signed and 64 bits wide, so DropReadAhead can step back and positions past 4
  // GiB can be reached.
  distance.QuadPart = offset;
  LARGE_INTEGER now;
  const DWORD method = origin == 0 ? FILE_BEGIN : origin == 1 ? FILE_CURRENT : FILE_END;
  if (!::SetFilePointerEx(Handle(file), distance, &now, method)) {
    SetErrnoFromSystem();
    return -1;
  }
  return now.QuadPart;
}

bool SysSync(NativeFile file) {
  // FlushFileBuffers needs a handle with write access, so syncing a file opened only for reading
  // fails.
  if (::FlushFileBuffers(Handle(file))) return true;
  SetErrnoFromSystem();
  return false;
}

bool SysReplace(const std::string& from, const std::string& to) {
  const std::wstring source = WideText(from);
  const std::wstring target = WideText(to);
  // Both names are checked before anything moves. The flags do not allow copying, so a target on
  // another volume fails.
  if (Refused(source) || Refused(target)) return false;
  // Write-through: the move is on the disk when the call returns.
  if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  SetErrnoFromSystem();
  return false;
}

bool SysClose(NativeFile file) {
  if (::CloseHandle(Handle(file))) return true;
  SetErrnoFromSystem();
  return false;
}

bool SysDelete(const std::string& path) {
  const std::wstring wide = WideText(path);
  if (Refused(wide)) return false;
  // The openers here do not share deletion, so a file must be closed before it can be deleted or
  // replaced.
  if (::DeleteFileW(wide.c_str())) return true;
  SetErrnoFromSystem();
  return false;
}

bool SysExists(const std::string& path) {
  const std::wstring wide = WideText(path);
  // A failed lookup of whatever cause reads as nothing there, and errno is not set.
  return !wide.empty() && ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool SysMakeDir(const std::string& path) {
  const std::wstring wide = WideText(path);
  if (Refused(wide)) return false;
  // A name already taken counts as success, be it a folder or a file, so two runs may make the
  // same folder at once.
  if (::CreateDirectoryW(wide.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS) return true;
  SetErrnoFromSystem();
  return false;
}

long SysProcessId() { return static_cast<long>(::GetCurrentProcessId()); }
