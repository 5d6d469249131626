/*
 * Forwards conversion work to a table of calls obtained from a module opened at run time. Load
 * must succeed first, as it yields the one Converter that the other methods run on; scanning and
 * converting also carry this thread's last file failure into the module and back.
 */
#include "cli/convert_loader.h"

#include "files/file_routines.h"

namespace {

// This thread's failure handed to the module and taken back from it.
class HostFailure {
 public:
  HostFailure() : failure_(LastFileFailure()) {}
  // Runs once the module's call has returned or thrown, so what it left in failure_ is noted on
  // the calling thread.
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
    // Checked before any call is made through the table; a mismatch leaves converter null.
    if (!ConvertModuleMatches(*calls)) {
      result.why = path + ": from another build of orvel (its calls do not match this program's)";
      return result;
    }
    calls->setSharedReading(SharedReading());
    // Static, so the pointer kept in result outlives this lambda.
    static const Converter converter(*calls);
    result.converter = &converter;
    return result;
  }();
  why = loaded.why;
  return loaded.converter;
}

AudioScan Converter::ScanAudio(const std::string& path, const ConvertOptions& options) const {
  HostFailure failure;
  return calls_.scanAudio(path, options, failure.Carried());
}

// Carries no file failure across, unlike the scan and the conversion.
int64_t Converter::ConvertedDataBytes(const AudioScan& scan, int rate) const {
  return calls_.convertedDataBytes(scan, rate);
}

ConvertReport Converter::ConvertAudio(const std::string& path, const ConvertOptions& options, const AudioScan* scan,
                                      const std::string& soundPath, const std::function<bool()>& stop) const {
  HostFailure failure;
  return calls_.convertAudio(path, options, scan, soundPath, stop, failure.Carried());
}

std::string Converter::SourceFaultText(SourceFault fault, double seconds) const {
  return calls_.sourceFaultText(fault, seconds);
}
