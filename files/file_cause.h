#pragma once
// A failed file routine told in words, for the command line's cause lines
// and the causes the core's operations hand back beside their notices.
#include <string>

// A name as printed: as it stands, or, when it holds a control character
// (a newline, a tab), quoted as $'...' with C escapes, so that every
// notice and result stays one line.
std::string Shown(const std::string& name);

// The cause of the last failed file routine of this thread
// (LastFileFailure): "<system error text>: <path>", with what a lock or a
// FIFO means spelled out. Empty when no routine has failed.
std::string FileCause();
