#pragma once
// --model for the commands that weigh sounds against a module (convert
// --fit, plan): 4, 8, 16, 32 or 64 (Mbit) or a model name, as download
// takes it.
#include <string>

#include "cli/cli.h"
#include "link/dir_image.h"

// The model index of text, or -1 when no model is called that.
inline int ModelOfOption(const std::string& text) {
  for (int m = 0; m < kModelCount; ++m)
    if (text == ModelName(m) || text == std::to_string(1 << (m + 2))) return m;
  return -1;
}

// --model, fallback when it is not given. False, with failure set to the
// usage error's status, for a model that does not exist.
inline bool ParseModelOption(const Args& args, const char* command, int fallback, int& model, int& failure) {
  model = fallback;
  if (!args.Has("model")) return true;
  model = ModelOfOption(args.Value("model"));
  if (model >= 0) return true;
  failure = UsageError(command, "--model takes 4, 8, 16, 32 or 64 (Mbit), not " + args.Value("model"));
  return false;
}
