#pragma once
// Writing a file so that it is whole or not written at all. The bytes go to
// a temporary file in the target's folder; only when every byte is on the
// disk does the temporary take the target's name, in one step. A failure, a
// stop or a signal before that removes the temporary and leaves a file
// already at the target exactly as it was. Every sound, WAV and list file
// the tool makes is written this way. A failure met on the temporary, by
// these calls or by the writes between them, is told by LastFileFailure
// under the target's path: the name the user knows.
//
//   const int out = SafeCreate(path);          // -1: refused, nothing touched
//   ... FileWrite(out, ...), FileSeek(out, ...) ...
//   if (!SafeCommit(out)) ...                   // the target is as it was
//   or, on a failure or stop: SafeDiscard(out);
#include <string>

// Opens a new temporary file beside path, for the file routines (FileWrite,
// FileSeek, FileRead, FileFlush); -1 when it cannot be made or when path is
// a file that may not be replaced: one another opener holds (FileOpen's
// lock), one that cannot be written, a folder. The target is held against
// other openers until SafeCommit or SafeDiscard.
int SafeCreate(const std::string& path);

// Puts the temporary's bytes on the disk and moves it over the target. True
// when the target now holds every byte written; otherwise the temporary is
// removed and the target is as it was. The handle is closed either way.
bool SafeCommit(int handle);

// SafeCommit under another name in the same folder (a piece of the target
// kept as such, replacing a file of that name): the target is as it was
// either way. False when the bytes did not reach that name.
bool SafeCommitAs(int handle, const std::string& path);

// Closes the handle and removes its temporary; the target is as it was.
void SafeDiscard(int handle);

// Removes every temporary not yet committed or discarded, then calls the
// removers of more (RemoveAlsoWithSafeTemporaries). Safe in a signal
// handler, for a process that a signal is about to end (the window's stop:
// files/stop_signals.h).
void RemoveSafeTemporaries();

// A remover of temporaries this process's own safe writes do not know (a
// loaded module's, with file routines of its own), called by
// RemoveSafeTemporaries; safe in a signal handler itself. A few are kept,
// more are not taken.
void RemoveAlsoWithSafeTemporaries(void (*remove)());
