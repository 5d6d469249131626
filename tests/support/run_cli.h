#pragma once
// orvel-cli run to its end as a subprocess (the build's program, or the copy
// at program), with standard output and error caught apart.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

struct Outcome {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out, err;
};

inline std::string BuildDir() {
  const char* build = std::getenv("ORVEL_BUILD_DIR");
  return build && *build ? build : ".";
}

// files holds what the run prints; cwd, when given, is where it starts.
inline Outcome Cli(const std::vector<std::string>& args, const TempDir& files, const std::string& cwd = {},
                   std::string program = {}) {
  if (program.empty()) program = BuildDir() + "/cli/orvel-cli";
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string out = files / "cli.out", err = files / "cli.err";
  const pid_t pid = fork();
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    dup2(open("/dev/null", O_RDONLY), 0);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(out), ReadFileBytes(err)};
}
