#pragma once

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Files.h"
#include "screens/slides/KVPPTImageSource.h"
#include "screens/slides/KVPPTSlideImageProvider.h"
#include "support/FakeDisplaySlideDeck.h"
#include "transfer/KVPPTSlideImages.h"

namespace slidetest {

namespace fs = std::filesystem;

inline void writeBytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A slide picture `width` pixels wide (4:3) as JPEG, drawn as the display draws its deck.
inline std::vector<uint8_t> slideJPEG(uint64_t page, int width = 256) {
    kvtest::FakeDisplaySlideDeck deck({.pages = page});
    return deck.renderPage(page, width).value_or(std::vector<uint8_t>{});
}

// A small grey JPEG whose frame header claims `width` × `height`: a picture far too large to decode
// whole, in a few hundred bytes.
inline std::vector<uint8_t> claimedSizeJPEG(int width, int height) {
    std::vector<uint8_t> grey(16 * 16, 128);
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, grey.data(), 16, 16, 16, TJPF_GRAY, &jpeg, &size, TJSAMP_GRAY, 80, 0);
    std::vector<uint8_t> bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    // The baseline frame header (FF C0): length, precision, then height and width, big-endian.
    for (size_t i = 0; i + 8 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            bytes[i + 5] = static_cast<uint8_t>(height >> 8);
            bytes[i + 6] = static_cast<uint8_t>(height & 0xFF);
            bytes[i + 7] = static_cast<uint8_t>(width >> 8);
            bytes[i + 8] = static_cast<uint8_t>(width & 0xFF);
            break;
        }
    }
    return bytes;
}

// The transfer engine as the image side sees it: a file already in the folder is answered true; any
// other is recorded as requested (false). A test then delivers it (writes the file) or fails it.
class FakeImageSource : public KVPPTImageSource {
public:
    struct Request {
        std::string remotePath;
        std::string folder;
        std::string userInfo;
        int32_t type = 0;
        std::string fuid;
        fs::path localPath() const { return fs::path(folder) / fs::path(remotePath).filename(); }
    };

    bool retrievePPTFileWithFileName(const std::string& remotePath, const std::string& downloadPath,
                                     const std::string& userInfo, int32_t resolutionType,
                                     const std::string& fuid) override {
        Request request{remotePath, downloadPath, userInfo, resolutionType, fuid};
        std::error_code code;
        if (fs::exists(request.localPath(), code)) return true;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        changed_.notify_all();
        return false;
    }

    bool retrievePPTFileWithTransmitInfo(const KVPPTRetrieveFileInfoPtr& info) override {
        std::error_code code;
        if (info && fs::exists(info->filePath(), code)) return true;
        std::lock_guard lock(mutex_);
        ++retries_;
        return false;
    }

    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    size_t requestCount() const {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }
    size_t retries() const {
        std::lock_guard lock(mutex_);
        return retries_;
    }
    // Waits (without sleeping) until `count` requests came.
    bool waitForRequests(size_t count, std::chrono::seconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
    }

    // The record the engine would report for a request.
    static KVPPTRetrieveFileInfoPtr recordFor(const Request& request) {
        auto info = std::make_shared<KVPPTRetrieveFileInfo>();
        info->setResolutionType(request.type);
        info->setRemoteFilePath(request.remotePath);
        info->setPptFuid(request.fuid);
        info->setFileName(fs::path(request.remotePath).filename().string());
        info->setFilePath(request.localPath().string());
        return info;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Request> requests_;
    size_t retries_ = 0;
};

// The show as the image side reads it, set by the test; what the side reports is counted.
class FakeShowState : public KVPPTSlideShowState {
public:
    bool isStartToPlay() const override { return starting; }
    bool isPPTPlaying() const override { return playing; }
    uint64_t currentPage() const override { return page; }
    uint64_t totalPage() const override { return total; }
    std::optional<std::string> pptFuid() const override { return "F"; }
    void slideImagesDidFinishFirstLoad() override { ++firstLoads; }
    void thumbnailDidSelectPage(uint64_t p) override { selected = p; }
    void largeImageDidArrive(const std::string&, uint64_t p, const std::string& path) override {
        largePage = p;
        largePath = path;
    }

    std::atomic<bool> starting{false};
    std::atomic<bool> playing{false};
    std::atomic<uint64_t> page{1};
    std::atomic<uint64_t> total{0};
    std::atomic<int> firstLoads{0};
    uint64_t selected = 0;
    uint64_t largePage = 0;
    std::string largePath;
};

}  // namespace slidetest
