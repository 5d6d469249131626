#pragma once
// The plain file routines every handler uses, on integer handles (-1 is
// failure or "not open"). Each handle carries a user-space buffer, so the
// byte-sized reads and writes of the converters cost no system call apiece.
//
// The routines may be called from several threads at once, each on its own
// handles.
//
// FileOpen and FileCreate open without sharing: an advisory exclusive lock is
// taken, and a file that another opener holds (this process included) cannot
// be opened meanwhile.
#include <cstdint>
#include <string>

// mode 0: read only. Returns a handle or -1. Only a regular file is opened:
// a FIFO or a device would keep the caller waiting for data that may never
// come, and is refused at once (LastFileFailure gives ENODEV).
int FileOpen(const std::string& path, int mode);
// From now on FileOpen lets other readers, in this process or another, open
// the same file meanwhile; writers (FileCreate) stay out while any reader
// holds it, and a reader stays out while a writer does. orvel-cli reads
// this way, so that several of its processes can send one sound set to
// several modules at once; the window keeps its readers exclusive.
void SetSharedReading(bool shared);
// Creates the file, or empties an existing one, for reading and writing.
int FileCreate(const std::string& path);
// origin 0 start, 1 current, 2 end; returns the new position or -1.
int64_t FileSeek(int handle, int64_t offset, int origin);
// Returns the count moved (0 at end of file or on failure).
int FileRead(int handle, void* buffer, int count);
// Returns the count taken. Once a write to the disk has failed, every later
// write of that handle returns 0 and FileClose reports false.
int FileWrite(int handle, const void* buffer, int count);
// Closes the handle. False when written bytes did not all reach the file
// (disk full, device gone) or the handle was not open.
bool FileClose(int handle);
// True while every byte written so far through the handle has reached the file
// (buffered bytes are flushed first).
bool FileFlush(int handle);
// Removes a file by path; false when it could not be removed.
bool FileDelete(const std::string& path);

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
