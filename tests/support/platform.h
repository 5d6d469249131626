#pragma once
// What a test must know of the platform it runs on, one form per platform
// (platform_posix.cpp, platform_win32.cpp; the build picks one).

// True where the system itself keeps every other opener out of a file
// opened without sharing (Windows): a fixture cannot read such a file
// meanwhile, and it cannot be removed while it is open. On Linux the lock is
// advisory and binds only the file routines.
extern const bool kSystemEnforcesExclusiveOpening;
