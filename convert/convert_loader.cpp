// The converter module: a shared object opened with dlopen, found from
// /proc/self/exe, so that what is loaded is the file installed (or built)
// with this program and nothing a current folder or the environment could
// put in its way. The converter is built for Linux only, and so is this
// file.
#include "convert/convert_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "files/file_routines.h"
#include "files/safe_write.h"

namespace {

// Where the module lies relative to the folder of the program: as installed
// (bin/ and lib/orvel/ under one prefix), then in the build tree (the
// program's room and convert/ under one build folder), in that order,
// whichever place the program runs from. Both come from CMake.
const char* const kModulePlaces[] = {ORVEL_CONVERT_MODULE_INSTALLED, ORVEL_CONVERT_MODULE_BUILT};

// This program's folder, symbolic links resolved; empty when the system
// will not say.
std::filesystem::path ProgramDir() {
  char exe[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length <= 0) return {};
  return std::filesystem::path(std::string(exe, static_cast<std::size_t>(length))).parent_path();
}

// Finds the module from this program's own location and loads it. Null,
// with why, when there is none or it will not load; the entry's table is
// not checked here.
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

// This thread's failure handed to the module and taken back from it.
class HostFailure {
 public:
  HostFailure() : failure_(LastFileFailure()) {}
  ~HostFailure() { NoteFileFailure(failure_.error, failure_.path); }
  HostFailure(const HostFailure&) = delete;
  HostFailure& operator=(const HostFailure&) = delete;
  FileFailure& Carried() { return failure_; }

 private:
  FileFailure failure_;
};

struct Loaded {
  const Converter* converter = nullptr;
  std::string why;
};

}  // namespace

const Converter* Converter::Load(std::string& why) {
  // Once per process: a module that would not load does not load later.
  static const Loaded loaded = [] {
    Loaded result;
    std::string path;
    const ConvertModuleCalls* calls = OpenConvertModule(path, result.why);
    if (!calls) return result;
    if (!ConvertModuleMatches(*calls)) {
      result.why = path + ": from another build of orvel (its calls do not match this program's)";
      return result;
    }
    calls->setSharedReading(SharedReading());
    static const Converter converter(*calls);
    result.converter = &converter;
    return result;
  }();
  why = loaded.why;
  return loaded.converter;
}

AudioScan Converter::ScanAudio(const std::string& path, const ConvertOptions& options,
                               const std::function<bool()>& stop, const ConvertShare& share) const {
  HostFailure failure;
  return calls_.scanAudio(path, options, stop, share, failure.Carried());
}

int64_t Converter::ConvertedDataBytes(const AudioScan& scan, int rate) const {
  return calls_.convertedDataBytes(scan, rate);
}

ConvertReport Converter::ConvertAudio(const std::string& path, const ConvertOptions& options, const AudioScan* scan,
                                      const std::string& soundPath, const std::function<bool()>& stop,
                                      const ConvertShare& share) const {
  HostFailure failure;
  return calls_.convertAudio(path, options, scan, soundPath, stop, share, failure.Carried());
}

std::string Converter::SourceFaultText(SourceFault fault, double seconds) const {
  return calls_.sourceFaultText(fault, seconds);
}

void Converter::RemoveItsTemporariesOnSignals() const { RemoveAlsoWithSafeTemporaries(calls_.removeSafeTemporaries); }
