#pragma once

#include <cstdint>
#include <vector>

#include "platform/camera/MetadataObject.h"
#include "platform/graphics/Image.h"

namespace zbar {
struct zbar_image_scanner_s;
}

namespace platform::camera {

// Finds QR codes in a picture with zbar. The picture is turned to grey and, when it is larger than
// `maxPixels`, scaled down first, so that a huge picture costs a bounded amount of memory and time. One
// thread at a time.
class QRCodeReader {
public:
    static constexpr uint64_t kDefaultMaxPixels = 1920ull * 1920ull;

    explicit QRCodeReader(uint64_t maxPixels = kDefaultMaxPixels);
    ~QRCodeReader();
    QRCodeReader(const QRCodeReader&) = delete;
    QRCodeReader& operator=(const QRCodeReader&) = delete;

    // The codes in zbar's order; corners in the picture's own pixels.
    std::vector<MetadataObject> read(const graphics::Image& picture);

private:
    zbar::zbar_image_scanner_s* scanner_;
    const uint64_t maxPixels_;
};

}  // namespace platform::camera
