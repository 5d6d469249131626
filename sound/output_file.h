#pragma once
// Closing a file the tool has just written. A write can fail after the file
// was created (a full disk, its folder removed meanwhile); such a file is
// not passed off as written.
#include <string>

// Closes handle, the file created at path. True when every byte written
// reached the file and the file is still there; otherwise whatever is left
// of it is removed and the answer is false.
bool CloseOutput(int handle, const std::string& path);
