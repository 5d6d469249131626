#pragma once
// The sound set a download sends, taken and checked once before any port
// opens, and the module a probe found weighed against it: what orvel-cli
// download and the station both do before a download session, so that the
// two refuse the same sets and modules with the same notices.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/dir_image.h"
#include "link/link_session.h"
#include "link/sound_layout.h"

inline constexpr char kNoModelNotice[] = "请先选择产品型号！";
inline constexpr char kWrongModelNotice[] = "所选产品型号与模块的存储容量不符，终止下载！";
// The cause of a download that ended after the module erased its set.
inline constexpr char kModuleEmptiedCause[] =
    "the module was erased: it holds no usable set until a full download completes";

// "8 Mbit" for capacity code 3.
std::string MbitText(int capacityCode);
// "8 Mbit (ORVEL(08)-08Mb)" for model 1.
std::string ModelText(int model);

struct DownloadSet {
  std::vector<std::string> rows;   // as the window's list would hold them
  std::vector<std::string> shown;  // as notices name them (Shown)
  std::vector<std::string> files;  // their full paths
  SoundLayout layout;
  std::vector<uint8_t> dirImage = std::vector<uint8_t>(kDirImageBytes);  // its directory
};

// Takes the set given: a list file alone (its lines relative to AppDir), or
// sound files as given, at most kSoundRowLimit; lays it out and weighs it
// against model (-1: left to the module found later; modelText is how the
// cause names it, empty: its name). Nothing when it can be sent; else the
// notice and cause it is refused with: the list import's, the row limit,
// no rows, DownloadLayoutRefusal's. Which names go together (a list file
// goes alone) is the caller's to check first.
std::optional<LinkFailure> TakeDownloadSet(const std::vector<std::string>& given, DownloadSet& set, int model = -1,
                                           const std::string& modelText = {});

// The module a probe found on device (capacity code from its reply) against
// the set and the model asked for (-1: any): nothing when the set may go
// there; else kNoModelNotice (no model has that capacity),
// kWrongModelNotice (another model than asked), or kOverCapacityNotice, each
// with a cause naming device.
std::optional<LinkFailure> ModuleRefusal(const DownloadSet& set, int capacityCode, int model,
                                         const std::string& device);
