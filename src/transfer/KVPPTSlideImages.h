#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "transfer/KVPPTRetrieveFileInfo.h"

// Names and folders of slide images, the same on the display and on the phone: slide n of presentation F
// is "/F/000n.jpg" on the display and <tmp>/Kavelin/PPT/F/<resolution folder>/000n.jpg on the phone.

// The largest slide image the phone takes: a download announced larger is refused, and the slide-show
// screen does not read a larger file.
inline constexpr uint64_t kKVPPTMaxSlideImageBytes = 64ull * 1024 * 1024;

// The folder of a resolution type: "small_resolution", "normal_resolution", "large_resolution"; empty for
// other types.
std::string KVPPTResolutionFolderName(int32_t resolutionType);
// Slide n's file name: n with at least four digits, then ".jpg".
std::string KVPPTSlideFileName(long slide);
// Slide n's path on the display.
std::string KVPPTRemoteFilePath(const std::string& fuid, long slide);
// The slide cache: the folder "PPT" in the folder "Kavelin" of the app's temporary folder.
std::filesystem::path KVPPTCacheFolder();
// The presentation's folder in the slide cache.
std::filesystem::path KVPPTPresentationFolder(const std::string& fuid);
// Where slide images of one presentation and type are kept.
std::filesystem::path KVPPTDownloadFolder(const std::string& fuid, int32_t resolutionType);
// The size hint sent with a request: "width=" the slide view's width × 0.25 (type 1) or × 2 (type 2), or
// "height=" the full-screen image's height × 2 (type 3); empty for other types.
std::string KVPPTSizeHint(int32_t resolutionType, double slideViewWidth, double fullScreenImageHeight);
// The slide number of a finished image: the integer before the first "." of its name (0007.jpg is 7).
std::optional<long> KVPPTSlideNumberOfFileName(const std::string& fileName);
