// The module's one exported symbol and the calls it hands out.
#include "convert/convert_module.h"

#include <string_view>
#include <type_traits>

#include "files/safe_write.h"

namespace {

// The host's failure is the module's while a call runs, and the module's
// is the host's once it returns: as if one set of file routines had run.
class CarriedFailure {
 public:
  explicit CarriedFailure(FileFailure& failure) : failure_(failure) { NoteFileFailure(failure.error, failure.path); }
  ~CarriedFailure() { failure_ = LastFileFailure(); }
  CarriedFailure(const CarriedFailure&) = delete;
  CarriedFailure& operator=(const CarriedFailure&) = delete;

 private:
  FileFailure& failure_;
};

AudioScan Scan(const std::string& path, const ConvertOptions& options, const std::function<bool()>& stop,
               const ConvertShare& share, FileFailure& failure) {
  CarriedFailure carried(failure);
  return ScanAudio(path, options, stop, share);
}

ConvertReport Convert(const std::string& path, const ConvertOptions& options, const AudioScan* scan,
                      const std::string& soundPath, const std::function<bool()>& stop, const ConvertShare& share,
                      FileFailure& failure) {
  CarriedFailure carried(failure);
  return ConvertAudio(path, options, scan, soundPath, stop, share);
}

const ConvertModuleCalls kCalls = {
    .version = kConvertModuleVersion,
    .callsSize = sizeof(ConvertModuleCalls),
    .optionsSize = sizeof(ConvertOptions),
    .scanSize = sizeof(AudioScan),
    .reportSize = sizeof(ConvertReport),
    .setSharedReading = SetSharedReading,
    .scanAudio = Scan,
    .convertedDataBytes = ConvertedDataBytes,
    .convertAudio = Convert,
    .sourceFaultText = SourceFaultText,
    .removeSafeTemporaries = RemoveSafeTemporaries,
};

}  // namespace

// The only symbol the module exports (the rooms it holds are hidden when it
// is linked), found by its name.
extern "C" __attribute__((visibility("default"))) const ConvertModuleCalls* OrvelConvertModule() { return &kCalls; }
static_assert(std::is_same_v<decltype(OrvelConvertModule), ConvertModuleEntry>);
static_assert(std::string_view(kConvertModuleEntry) == "OrvelConvertModule");
