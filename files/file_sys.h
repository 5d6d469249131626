#pragma once
// The operating system's file calls under the file routines, one form per
// platform (file_sys_posix.cpp, file_sys_win32.cpp; the build picks one).
// Paths are UTF-8 texts. The buffering and the bookkeeping of handles stay
// in file_routines.cpp, the same on every platform. A call that fails leaves
// its cause in errno, in the C library's numbers on every platform.
#include <cstddef>
#include <cstdint>
#include <string>

// A file as the system knows it; kNoNativeFile when there is none.
using NativeFile = std::intptr_t;
inline constexpr NativeFile kNoNativeFile = -1;

// Opens an existing regular file as it is, for reading (and writing when
// writing), without sharing: no other opener may have it meanwhile, except
// other shared readers when sharedReaders. Anything else gives
// kNoNativeFile: a file held against us (EWOULDBLOCK), a directory
// (EISDIR), a FIFO or a device (ENODEV: it would keep the caller waiting
// for data that may never come).
NativeFile SysOpen(const std::string& path, bool writing, bool sharedReaders);
// Creates the file, or empties an existing one, for reading and writing,
// held exclusively. A file another opener holds is left intact and refused.
NativeFile SysCreate(const std::string& path);
// Creates a file that is not there yet (EEXIST when something is), for
// reading and writing, held exclusively.
NativeFile SysCreateNew(const std::string& path);
// Bytes read (possibly fewer than asked), 0 at the end of the file, -1 on
// failure.
std::int64_t SysRead(NativeFile file, void* buffer, std::size_t count);
// Writes all count bytes; false when the file did not take them all.
bool SysWriteAll(NativeFile file, const void* bytes, std::size_t count);
// origin 0 start, 1 current, 2 end; the new position or -1.
std::int64_t SysSeek(NativeFile file, std::int64_t offset, int origin);
// Asks the system to put the file's bytes on the disk.
bool SysSync(NativeFile file);
// False when the system reports a failure at closing (lost writes).
bool SysClose(NativeFile file);
// Puts the file at from in the place of to in one step, replacing a file
// there, and makes the change to the folder last over a power cut (both
// lie in one folder).
bool SysReplace(const std::string& from, const std::string& to);
bool SysDelete(const std::string& path);
// True when a file (or folder) of that path is there now.
bool SysExists(const std::string& path);
// Makes one folder, its parent being there (on Linux with mode 0755, less
// the umask). True when it was made or something is there already under
// that name.
bool SysMakeDir(const std::string& path);
// This process's number, as the system shows it.
long SysProcessId();

// A layer the file routines call in place of the system, which tests
// install to make a call fail as a failing disk would. Only the sync goes
// through it: the disks that fail it (ones losing writes) are not ones a
// test can readily set up.
class FileSys {
 public:
  virtual ~FileSys() = default;
  virtual bool Sync(NativeFile file) { return SysSync(file); }
};
// Installs the layer every file routine uses from now on (not owned);
// nullptr puts the system calls back.
void SetFileSys(FileSys* sys);
