#pragma once
// The plain file routines every handler uses, on integer handles (-1 is
// failure or "not open"). Each handle carries a user-space buffer, so the
// byte-sized reads and writes of the converters cost no system call apiece.
//
// The routines may be called from several threads at once, each on its own
// handles.
//
// FileOpen and FileCreate open without sharing: a file that another opener
// holds (this process included) cannot be opened meanwhile. On Linux this is
// an advisory lock that other programs may ignore; on Windows the system
// enforces it (share mode 0).
#include <cstddef>
#include <cstdint>
#include <string>

// mode 0: read only; 1 (write) or 2 (read and write): the file as it is,
// locked exclusively. Returns a handle or -1. Only a regular file is opened:
// a FIFO or a device would keep the caller waiting for data that may never
// come, and is refused at once (LastFileFailure gives ENODEV).
int FileOpen(const std::string& path, int mode);
// From now on FileOpen lets other readers, in this process or another, open
// the same file meanwhile; writers (FileCreate) stay out while any reader
// holds it, and a reader stays out while a writer does. orvel-cli reads
// this way, so that several of its processes can send one sound set to
// several modules at once; the window keeps its readers exclusive.
void SetSharedReading(bool shared);
bool SharedReading();
// Creates the file, or empties an existing one, for reading and writing.
int FileCreate(const std::string& path);
// Creates a file that must not exist yet, for reading and writing; -1 when
// something is already there under that name or it cannot be created.
int FileCreateNew(const std::string& path);
// True when something (a file, a folder) is there under path.
bool FileExists(const std::string& path);
// origin 0 start, 1 current, 2 end; returns the new position or -1.
int64_t FileSeek(int handle, int64_t offset, int origin);
// Returns the count moved (0 at end of file or on failure).
int FileRead(int handle, void* buffer, int count);
// Returns the count taken. Once a write to the disk has failed, every later
// write of that handle returns 0 and FileClose reports false.
int FileWrite(int handle, const void* buffer, int count);
// True when the handle took all count bytes.
bool FileWriteAll(int handle, const void* buffer, std::size_t count);
// Closes the handle. False when written bytes did not all reach the file
// (disk full, device gone) or the handle was not open.
bool FileClose(int handle);
// True while every byte written so far through the handle has reached the file
// (buffered bytes are flushed first).
bool FileFlush(int handle);
// FileFlush, then asks the system to put the file's bytes on the disk.
// False when either falls short.
bool FileSync(int handle);
// Removes a file by path; false when it could not be removed.
bool FileDelete(const std::string& path);
// Makes the folder path, and each folder above it that is missing (on
// Windows "\" separates folders as "/" does). Something already there under
// a name is left as it is. False when a folder could not be made: errno
// tells why, and LastFileFailure is left as it was.
bool MakeDirs(const std::string& path);
// Puts the file at from in the place of to, replacing a file there in one
// step (a reader sees the old file or the new one, never a mix), and makes
// the change to the folder last over a power cut. Both lie in one folder.
bool FileReplace(const std::string& from, const std::string& to);
// Whether a and b (UTF-8) name one file: the same file where both are there
// (a link, "./x" and "x" alike), else the same path once "." and ".." and
// the links above it are resolved. For refusing a target that is one of a
// run's own inputs or outputs before anything is written.
bool SameFile(const std::string& a, const std::string& b);

// Why the last routine above that failed on this thread did so: the
// system's error number and the path concerned. A file held by another
// opener gives EWOULDBLOCK; a directory EISDIR; a FIFO or device ENODEV.
struct FileFailure {
  int error = 0;
  std::string path;
};
FileFailure LastFileFailure();
// Forgets it, before an operation whose own failure is to be told.
void ClearFileFailure();
// Records a failure as the routines do, for a caller that works through a
// file of its own (a temporary) on behalf of the path the user knows.
void NoteFileFailure(int error, const std::string& path);
