/*
 * Shared helpers for the camera tests. They build RGBA pictures with QR codes pasted in, write a
 * large grey JPEG through libjpeg-turbo, give each test a temporary folder, and record what a
 * metadata delegate or a frame handler receives. Both recorders guard their lists with a mutex and
 * signal a condition variable on each arrival, so a test thread can wait with a timeout while
 * capture threads or queues deliver, instead of sleeping. MetadataRecorder also notes whether any
 * report came in off the queue it was given.
 */
#pragma once

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/camera/CaptureMetadataOutput.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"
#include "support/FakeDisplayQRCode.h"

namespace cameratest {

using namespace std::chrono_literals;
using platform::graphics::Image;
using platform::graphics::ImagePtr;

// A white picture with `code` pasted at (x, y).
inline Image withCodeAt(Image canvas, const Image& code, int x, int y) {
    // Rows past the bottom of the canvas are dropped. Each row copies only the part of the code
    // that fits right of x, four bytes per pixel: a 100-wide code at x = 750 on an 800-wide canvas
    // copies 50 pixels. Rows are addressed through each image's own stride.
    for (int row = 0; row < code.height() && y + row < canvas.height(); ++row) {
        const size_t width = static_cast<size_t>(std::min(code.width(), canvas.width() - x));
        std::memcpy(canvas.data() + static_cast<size_t>(y + row) * canvas.stride() + static_cast<size_t>(x) * 4,
                    code.data() + static_cast<size_t>(row) * code.stride(), width * 4);
    }
    return canvas;
}

inline Image whitePicture(int width, int height) {
    Image picture(width, height);
    // 0xFF in every byte makes each four-byte pixel white and fully opaque. The fill covers stride
    // × height, so any bytes past the last pixel of a row are set too.
    std::memset(picture.data(), 0xFF, picture.stride() * static_cast<size_t>(height));
    return picture;
}

inline ImagePtr codePicture(const std::string& text, int modulePixels = 8) {
    auto code = kvtest::qrCodeImage(text, modulePixels);
    // A failed encode marks the test failed, with the text in the message, but lets it run on. The
    // caller then gets nullptr.
    EXPECT_TRUE(code) << text;
    return code ? platform::graphics::makeImage(*code) : nullptr;
}

// A fresh folder for one test's files, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/kavelin-camera-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempFolder() {
        // The error_code overload keeps removal from throwing inside a destructor. A folder that
        // is already gone, or cannot be removed, is passed over.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::filesystem::path file(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A grey JPEG of `width` × `height` with the picture `code` (black and white) at (x, y), written with
// libjpeg-turbo straight from a grey buffer, so a huge picture never exists as RGBA in the test.
inline bool writeGreyJPEG(const std::filesystem::path& path, int width, int height, const Image& code, int x, int y) {
    // The buffer starts all white, one byte per pixel. Pixels of the code past the right or bottom
    // edge are skipped, and only channel 0 of each code pixel is used as its grey level, which is
    // enough for a black-and-white code.
    std::vector<uint8_t> grey(static_cast<size_t>(width) * static_cast<size_t>(height), 0xFF);
    for (int row = 0; row < code.height() && y + row < height; ++row)
        for (int column = 0; column < code.width() && x + column < width; ++column)
            grey[static_cast<size_t>(y + row) * static_cast<size_t>(width) + static_cast<size_t>(x + column)] =
                code.pixel(column, row)[0];
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // The pitch equals the width because grey pixels take one byte each, and the quality is 85
    // with grey subsampling. jpeg starts null, so libjpeg-turbo allocates the output itself, which
    // is why it is released with tjFree.
    const int result = tjCompress2(handle, grey.data(), width, width, height, TJPF_GRAY, &jpeg, &size, TJSAMP_GRAY,
                                   85, 0);
    bool written = false;
    // The file is written only when compression succeeded; otherwise the function returns false.
    if (result == 0) written = platform::foundation::writeFileAtomically(path, platform::foundation::Bytes(jpeg, jpeg + size));
    tjFree(jpeg);
    tjDestroy(handle);
    return written;
}

// Collects what a metadata output reports, and on which queue.
class MetadataRecorder : public platform::camera::CaptureMetadataOutputObjectsDelegate {
public:
    explicit MetadataRecorder(std::shared_ptr<platform::foundation::Queue> queue) : queue_(std::move(queue)) {}

    // This may run on any thread. A report that arrives off the expected queue is still recorded
    // and only raises the flag, so a test can check calledOffQueue afterwards. The notify wakes
    // waitForReports.
    void captureOutput(platform::camera::CaptureMetadataOutput&,
                                               const std::vector<platform::camera::MetadataObject>& objects) override {
        std::lock_guard lock(mutex_);
        if (!queue_->isCurrent()) offQueue_ = true;
        reports_.push_back(objects);
        changed_.notify_all();
    }

    // Waits for the first `count` reports.
    bool waitForReports(size_t count, std::chrono::duration<double> timeout = 30s) {
        std::unique_lock lock(mutex_);
        // The predicate form rechecks after spurious wakeups. It returns true as soon as count
        // reports are in, at once if they already are, and false on timeout.
        return changed_.wait_for(lock, timeout, [&] { return reports_.size() >= count; });
    }
    std::vector<std::vector<platform::camera::MetadataObject>> reports() const {
        std::lock_guard lock(mutex_);
        // A copy is returned, so the caller can read it after the lock is released while reports
        // keep arriving.
        return reports_;
    }
    bool calledOffQueue() const {
        std::lock_guard lock(mutex_);
        return offQueue_;
    }

private:
    std::shared_ptr<platform::foundation::Queue> queue_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<platform::camera::MetadataObject>> reports_;
    // Once set, this flag is never cleared.
    bool offQueue_ = false;
};

// Counts frames and keeps the last one.
struct FrameCounter {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<platform::camera::CameraFramePtr> frames;

    // The lambda captures this, so the counter must outlive whatever calls the handler. Every
    // frame is kept, not only the last.
    platform::camera::FrameSource::FrameHandler handler() {
        return [this](const platform::camera::CameraFramePtr& frame) {
            std::lock_guard lock(mutex);
            frames.push_back(frame);
            changed.notify_all();
        };
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    bool waitFor(size_t count, std::chrono::duration<double> timeout = 30s) {
        std::unique_lock lock(mutex);
        // Same waiting rule as waitForReports: true once count frames have arrived, false on
        // timeout.
        return changed.wait_for(lock, timeout, [&] { return frames.size() >= count; });
    }
    platform::camera::CameraFramePtr last() {
        std::lock_guard lock(mutex);
        // nullptr before the first frame arrives.
        return frames.empty() ? nullptr : frames.back();
    }
};

}  // namespace cameratest
