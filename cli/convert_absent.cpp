// convert in a build without the audio libraries (a cross build, or
// ORVEL_CONVERT off): the command is known and says it is not there.
#include "cli/cli.h"

int RunConvert(const CommandLine&, Progress&) {
  Notice("orvel-cli convert is not in this build (built without FFmpeg, libsoxr and libebur128); use orvel-cli import");
  return kExitFailed;
}
