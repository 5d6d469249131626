#pragma once
// The converter as a module that a program loads when it converts. FFmpeg's
// libraries, libsoxr and libebur128 bring some hundred and thirty shared
// libraries with them, and a program that links them maps and relocates
// every one at each start, whatever it then does; orvel-cli converts only
// sometimes, so it loads this module on its first conversion instead
// (cli/convert_loader.h), and its other commands start without them.
//
// The module exports one C symbol, kConvertModuleEntry, of type
// ConvertModuleEntry, which hands out the converter's calls. The module
// holds its own copy of the rooms below it, so its file routines and codec
// state are not the host's: what the host must see crosses here on purpose.
// Each call takes the host's LastFileFailure in and gives the module's back
// after it, so a cause told after the call is the one it would be had the
// converter been linked in; and the host's way of reading files is handed
// over once (setSharedReading).
//
// Nothing else of files/ crosses. The module keeps its own handle table,
// its own file seam (SetFileSys in the host does not reach it) and its own
// list of safe-write temporaries: RemoveSafeTemporaries in the host does
// not remove the sound file the module is writing. orvel-cli needs no more,
// as it turns a stop signal into a stop request that the conversion sees
// between blocks (its temporary is then discarded by the module itself). A
// host that instead removes the temporaries from its signal handler
// (RemoveSafeTemporariesOnSignals, as the window does) has the module's
// removed there too (removeSafeTemporaries, handed to
// RemoveAlsoWithSafeTemporaries).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "convert/convert.h"
#include "files/file_routines.h"

inline constexpr char kConvertModuleEntry[] = "OrvelConvertModule";

// Raised whenever ConvertModuleCalls changes shape, so that a module from
// another build is refused instead of called wrongly.
inline constexpr int kConvertModuleVersion = 2;

struct ConvertModuleCalls {
  int version;  // kConvertModuleVersion of the module's build
  // sizeof of the table and of what it passes, in the module's build.
  std::size_t callsSize, optionsSize, scanSize, reportSize;

  // SetSharedReading for the module's own file routines.
  void (*setSharedReading)(bool shared);
  // ScanAudio, ConvertedDataBytes, ConvertAudio and SourceFaultText
  // (convert/convert.h, convert/audio_source.h) on the caller's thread.
  // failure: the caller's LastFileFailure in, the module's out.
  AudioScan (*scanAudio)(const std::string& path, const ConvertOptions& options, const std::function<bool()>& stop,
                         const ConvertShare& share, FileFailure& failure);
  int64_t (*convertedDataBytes)(const AudioScan& scan, int rate);
  ConvertReport (*convertAudio)(const std::string& path, const ConvertOptions& options, const AudioScan* scan,
                                const std::string& soundPath, const std::function<bool()>& stop,
                                const ConvertShare& share, FileFailure& failure);
  std::string (*sourceFaultText)(SourceFault fault, double seconds);
  // RemoveSafeTemporaries of the module's own file routines: safe in a
  // signal handler.
  void (*removeSafeTemporaries)();
};

// True when calls was built from this header as the caller was.
inline bool ConvertModuleMatches(const ConvertModuleCalls& calls) {
  return calls.version == kConvertModuleVersion && calls.callsSize == sizeof(ConvertModuleCalls) &&
         calls.optionsSize == sizeof(ConvertOptions) && calls.scanSize == sizeof(AudioScan) &&
         calls.reportSize == sizeof(ConvertReport);
}

extern "C" {
using ConvertModuleEntry = const ConvertModuleCalls* ();
}
