// The safe writes under the POSIX signals that end a process: the window's
// cleanup, run in a child process that each signal ends for real.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files/file_routines.h"
#include "files/safe_write.h"
#include "files/stop_signals.h"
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

// However many writes a process has finished before (a long import makes
// one a file), and however each ended, the signal still finds the
// temporary of the write under way.
TEST(SafeWrite, ASignalStillRemovesTheTemporaryAfterManyWrites) {
  constexpr int kWritesBefore = 40;
  const struct {
    const char* name;
    std::function<bool(const std::string& dir)> write;  // one earlier write, ended its way
    std::vector<std::string> left;                       // the names it leaves beside kept.bin
  } cases[] = {
      {"committed",
       [](const std::string& dir) {
         const int out = SafeCreate(dir + "done.bin");
         return out != -1 && FileWrite(out, "whole", 5) == 5 && SafeCommit(out);
       },
       {"done.bin", "kept.bin"}},
      {"discarded",
       [](const std::string& dir) {
         const int out = SafeCreate(dir + "done.bin");
         if (out == -1 || FileWrite(out, "half", 4) != 4) return false;
         SafeDiscard(out);
         return true;
       },
       {"kept.bin"}},
      {"failed at the commit",
       [](const std::string& dir) {
         // A folder that took the target's name meanwhile refuses the rename.
         const int out = SafeCreate(dir + "done.bin");
         if (out == -1 || !std::filesystem::create_directory(dir + "done.bin")) return false;
         const bool refused = !SafeCommit(out);
         return std::filesystem::remove(dir + "done.bin") && refused;
       },
       {"kept.bin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFileBytes(dir / "kept.bin", "kept");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      RemoveSafeTemporariesOnSignals();
      for (int i = 0; i < kWritesBefore; ++i)
        if (!c.write(dir.path())) _exit(1);
      const int out = SafeCreate(dir / "kept.bin");
      if (out == -1 || FileWrite(out, "partial", 7) != 7 || !FileFlush(out)) _exit(1);
      if (write(ready[1], "r", 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char r = 0;
    const bool started = read(ready[0], &r, 1) == 1;
    close(ready[0]);
    if (!started) waitpid(child, nullptr, 0);
    ASSERT_TRUE(started) << "the earlier writes did not all go as they should";
    const std::vector<std::string> during = NamesIn(dir.path());
    EXPECT_EQ(during.size(), c.left.size() + 1);
    EXPECT_EQ(std::count_if(during.begin(), during.end(),
                            [](const std::string& name) { return name.rfind(".kept.bin.", 0) == 0; }),
              1)
        << "the temporary was not there meanwhile";
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(NamesIn(dir.path()), c.left);
    EXPECT_EQ(ReadFileBytes(dir / "kept.bin"), "kept");
  }
}
