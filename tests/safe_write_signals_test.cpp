// The safe writes under the POSIX signals that end a process: the window's
// cleanup, run in a child process that each signal ends for real.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/file_routines.h"
#include "app/safe_write.h"
#include "tests/support/temp_dir.h"

// The window's way: a signal that ends the process mid-write takes the
// temporary with it, and the process still ends by that signal.
TEST(SafeWrite, ASignalEndingTheProcessRemovesItsTemporaries) {
  TempDir dir;
  WriteFileBytes(dir / "kept.bin", "kept");
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      const rlimit none{0, 0};
      setrlimit(RLIMIT_CORE, &none);
      RemoveSafeTemporariesOnSignals();
      const int out = SafeCreate(dir / "kept.bin");
      if (out == -1 || FileWrite(out, "partial", 7) != 7 || !FileFlush(out)) _exit(1);
      if (write(ready[1], "r", 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char r = 0;
    ASSERT_EQ(read(ready[0], &r, 1), 1);
    close(ready[0]);
    EXPECT_EQ(NamesIn(dir.path()).size(), 2u) << "the temporary was not there meanwhile";
    kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << strsignal(signal);
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"kept.bin"}) << strsignal(signal);
    EXPECT_EQ(ReadFileBytes(dir / "kept.bin"), "kept");
  }
}
