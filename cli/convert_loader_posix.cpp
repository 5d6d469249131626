// The converter module on Linux: a shared object opened with dlopen, found
// from /proc/self/exe, so that what is loaded is the file installed (or
// built) with this program and nothing a current folder or the environment
// could put in its way.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "cli/convert_loader.h"

namespace {

// Where the module lies relative to the folder of orvel-cli: as installed
// (bin/ and lib/orvel/ under one prefix), and in the build tree (cli/ and
// convert/ under one build folder). Both come from CMake.
const char* const kModulePlaces[] = {ORVEL_CONVERT_MODULE_INSTALLED, ORVEL_CONVERT_MODULE_BUILT};

// This program's folder, symbolic links resolved; empty when the system
// will not say.
std::filesystem::path ProgramDir() {
  char exe[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length <= 0) return {};
  return std::filesystem::path(std::string(exe, static_cast<std::size_t>(length))).parent_path();
}

}  // namespace

const ConvertModuleCalls* OpenConvertModule(std::string& path, std::string& why) {
  const std::filesystem::path dir = ProgramDir();
  if (dir.empty()) {
    why = std::string("cannot find the converter without /proc/self/exe: ") + std::strerror(errno);
    return nullptr;
  }
  for (const char* place : kModulePlaces) {
    path = (dir / place).lexically_normal().string();
    if (::access(path.c_str(), F_OK) == 0) break;
    path.clear();
  }
  if (path.empty()) {
    why = std::string(std::strerror(ENOENT)) + ": " + (dir / kModulePlaces[0]).lexically_normal().string();
    return nullptr;
  }
  // Kept open until the process ends: its reading thread and its libraries
  // stay in use until then.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    why = ::dlerror();
    return nullptr;
  }
  const auto entry = reinterpret_cast<ConvertModuleEntry*>(::dlsym(module, kConvertModuleEntry));
  if (!entry) {
    why = ::dlerror();
    return nullptr;
  }
  return entry();
}
