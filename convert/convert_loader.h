#pragma once
// The programs' way to the converter (convert/convert_module.h): the module
// is loaded on the first conversion and kept until the process ends, so
// that orvel-cli's other commands and the window's start map none of
// FFmpeg's libraries. Its calls are the converter's own; a file failure
// they meet is this thread's LastFileFailure afterwards, as if the
// converter were linked in.
#include <cstdint>
#include <functional>
#include <string>

#include "convert/convert_module.h"
#include "convert/convert_set.h"

class Converter : public ConverterCalls {
 public:
  // The module, loaded on the first call (which hands it this process's
  // way of reading files). Null when it is missing, cannot be loaded or is
  // from another build; why then says which file and what was wrong, in
  // one line.
  static const Converter* Load(std::string& why);

  AudioScan ScanAudio(const std::string& path, const ConvertOptions& options, const std::function<bool()>& stop,
                      const ConvertShare& share) const override;
  int64_t ConvertedDataBytes(const AudioScan& scan, int rate) const override;
  ConvertReport ConvertAudio(const std::string& path, const ConvertOptions& options, const AudioScan* scan,
                             const std::string& soundPath, const std::function<bool()>& stop,
                             const ConvertShare& share) const override;
  std::string SourceFaultText(SourceFault fault, double seconds = 0) const override;
  // For a program whose stop signals remove the safe writes' temporaries
  // (the window): from now on RemoveSafeTemporaries removes the module's too.
  void RemoveItsTemporariesOnSignals() const;

 private:
  explicit Converter(const ConvertModuleCalls& calls) : calls_(calls) {}
  const ConvertModuleCalls& calls_;
};
