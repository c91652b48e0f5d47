// Camera: reading a QR code in a 1080p camera frame and in a 12-megapixel picture (scaled down to the
// reader's bound first), beside zbar alone on the same grey pixels; and a 50-megapixel JPEG opened as a
// camera source: the time to its first frame (scaled down to the frame bound) and the process's peak
// memory, beside libjpeg-turbo decoding the same file to grey.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <turbojpeg.h>
#include <zbar.h>

#include <condition_variable>
#include <mutex>

#include "platform/camera/CameraTestSupport.h"
#include "platform/camera/MediaFrameSource.h"
#include "platform/camera/QRCodeReader.h"
#include "platform/foundation/Files.h"

namespace {

using namespace cameratest;
using platform::camera::MediaFrameSource;
using platform::camera::QRCodeReader;

const std::string kCode = "ifwAAAQ==\nuDISPLAY-0001\nsClassroom";

// A white picture of `width` × `height` with the code in the middle, `modulePixels` per module.
Image pictureWithCode(int width, int height, int modulePixels) {
    auto code = kvtest::qrCodeImage(kCode, modulePixels);
    return withCodeAt(whitePicture(width, height), *code, (width - code->width()) / 2, (height - code->height()) / 2);
}

std::vector<uint8_t> greyOf(const Image& picture) {
    std::vector<uint8_t> grey(static_cast<size_t>(picture.width()) * static_cast<size_t>(picture.height()));
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = picture.data()[i * 4];
    return grey;
}

size_t zbarRead(const std::vector<uint8_t>& grey, int width, int height) {
    zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::zbar_image_t* image = zbar::zbar_image_create();
    zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image, static_cast<unsigned>(width), static_cast<unsigned>(height));
    zbar::zbar_image_set_data(image, grey.data(), grey.size(), nullptr);
    const int found = zbar::zbar_scan_image(scanner, image);
    zbar::zbar_image_destroy(image);
    zbar::zbar_image_scanner_destroy(scanner);
    return static_cast<size_t>(std::max(found, 0));
}

void BM_ReadCode(benchmark::State& state) {
    const Image picture = pictureWithCode(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                          static_cast<int>(state.range(2)));
    QRCodeReader reader;
    for (auto _ : state) {
        const auto found = reader.read(picture);
        if (found.size() != 1) state.SkipWithError("the code was not read");
    }
}
// A 1080p frame (6 px a module), a 12-megapixel picture (16 px a module).
BENCHMARK(BM_ReadCode)->Args({1920, 1080, 6})->Args({4000, 3000, 16})->Unit(benchmark::kMillisecond);

void BM_ZbarAloneOnGrey(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const auto grey = greyOf(pictureWithCode(width, height, static_cast<int>(state.range(2))));
    for (auto _ : state)
        if (zbarRead(grey, width, height) != 1) state.SkipWithError("the code was not read");
}
BENCHMARK(BM_ZbarAloneOnGrey)->Args({1920, 1080, 6})->Args({4000, 3000, 16})->Unit(benchmark::kMillisecond);

// The 50-megapixel picture, written once.
const std::filesystem::path& hugePicture() {
    static TempFolder folder;
    static const std::filesystem::path path = [] {
        const auto file = folder.file("huge.jpg");
        auto code = kvtest::qrCodeImage(kCode, 28);
        writeGreyJPEG(file, 8660, 5773, *code, 5000, 3000);
        return file;
    }();
    return path;
}

long peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

void BM_FiftyMegapixelFirstFrame(benchmark::State& state) {
    const auto& path = hugePicture();
    for (auto _ : state) {
        MediaFrameSource source(MediaFrameSource::Kind::File, path);
        std::mutex mutex;
        std::condition_variable came;
        int width = 0;
        source.start([&](const platform::camera::CameraFramePtr& frame) {
            std::lock_guard lock(mutex);
            width = frame->image->width();
            came.notify_all();
        });
        std::unique_lock lock(mutex);
        came.wait(lock, [&] { return width != 0; });
        lock.unlock();
        source.stop();
        if (width != 1920) state.SkipWithError("the frame is not at the bound");
    }
    state.counters["peak_MiB"] = static_cast<double>(peakMiB());
}
BENCHMARK(BM_FiftyMegapixelFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TurboJpegGreyDecode(benchmark::State& state) {
    const auto bytes = platform::foundation::readFile(hugePicture());
    std::vector<uint8_t> grey(8660ull * 5773ull);
    for (auto _ : state) {
        tjhandle handle = tjInitDecompress();
        if (tjDecompress2(handle, bytes->data(), bytes->size(), grey.data(), 8660, 8660, 5773, TJPF_GRAY, 0) != 0)
            state.SkipWithError("not decoded");
        tjDestroy(handle);
    }
}
BENCHMARK(BM_TurboJpegGreyDecode)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
