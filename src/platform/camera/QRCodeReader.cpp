/*
 * Reads QR codes by scaling the RGBA picture with swscale into a packed 8-bit grey buffer of at
 * most maxPixels_ pixels. It hands that buffer to a zbar scanner made once in the constructor and
 * reused by each read. It then maps each QR symbol's corners back into the picture's pixels. When
 * scaling fails, read() answers an empty list.
 */
#include "platform/camera/QRCodeReader.h"

extern "C" {
#include <libswscale/swscale.h>
}
#include <zbar.h>

#include <algorithm>
#include <cmath>

namespace platform::camera {

using namespace zbar;

QRCodeReader::QRCodeReader(uint64_t maxPixels)
    : scanner_(zbar_image_scanner_create()), maxPixels_(std::max<uint64_t>(maxPixels, 64 * 64)) {
    // QR codes only: every other symbology off.
    zbar_image_scanner_set_config(scanner_, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner_, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
}

QRCodeReader::~QRCodeReader() { zbar_image_scanner_destroy(scanner_); }

std::vector<MetadataObject> QRCodeReader::read(const graphics::Image& picture) {
    std::vector<MetadataObject> found;
    if (picture.isEmpty()) return found;
    const int width = picture.width();
    const int height = picture.height();
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    // The square root shrinks both sides alike so that the area lands on the bound: 3840×2160
    // (8,294,400 pixels) against the default 3,686,400 gives a factor of 2/3 and a grey image of
    // 2560×1440, exactly the bound.
    const double factor = pixels > static_cast<double>(maxPixels_) ? std::sqrt(static_cast<double>(maxPixels_) / pixels) : 1.0;
    // At least one pixel per side, even for a very thin picture whose short side would floor to 0.
    const int greyWidth = std::max(1, static_cast<int>(std::floor(width * factor)));
    const int greyHeight = std::max(1, static_cast<int>(std::floor(height * factor)));

    SwsContext* scaler = sws_getContext(width, height, AV_PIX_FMT_RGBA, greyWidth, greyHeight, AV_PIX_FMT_GRAY8,
                                        SWS_AREA, nullptr, nullptr, nullptr);
    if (!scaler) return found;
    std::vector<uint8_t> grey(static_cast<size_t>(greyWidth) * static_cast<size_t>(greyHeight));
    const uint8_t* source[4] = {picture.data(), nullptr, nullptr, nullptr};
    const int sourceStride[4] = {static_cast<int>(picture.stride()), 0, 0, 0};
    uint8_t* target[4] = {grey.data(), nullptr, nullptr, nullptr};
    // The grey rows are packed, so the stride is the width.
    const int targetStride[4] = {greyWidth, 0, 0, 0};
    const int rows = sws_scale(scaler, source, sourceStride, 0, height, target, targetStride);
    sws_freeContext(scaler);
    // Fewer rows than expected means the conversion did not complete, so nothing is scanned.
    if (rows != greyHeight) return found;

    zbar_image_t* image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, static_cast<unsigned>(greyWidth), static_cast<unsigned>(greyHeight));
    // The null cleanup handler leaves the buffer owned by `grey`, which outlives the zbar image
    // destroyed below.
    zbar_image_set_data(image, grey.data(), grey.size(), nullptr);
    if (zbar_scan_image(scanner_, image) > 0) {
        // With a factor of 2/3, `back` is 1.5, so a grey corner at (100, 200) becomes (150, 300)
        // in the picture.
        const double back = 1.0 / factor;  // grey pixels → the picture's pixels
        for (const zbar_symbol_t* symbol = zbar_image_first_symbol(image); symbol; symbol = zbar_symbol_next(symbol)) {
            if (zbar_symbol_get_type(symbol) != ZBAR_QRCODE) continue;
            MetadataObject object;
            object.type = kMetadataObjectTypeQRCode;
            object.stringValue.assign(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol));
            // The extremes start inverted so that the first corner sets all four.
            double left = width, top = height, right = 0, bottom = 0;
            for (unsigned i = 0, n = zbar_symbol_get_loc_size(symbol); i < n; ++i) {
                const graphics::Point corner{zbar_symbol_get_loc_x(symbol, i) * back,
                                             zbar_symbol_get_loc_y(symbol, i) * back};
                object.corners.push_back(corner);
                left = std::min(left, corner.x);
                top = std::min(top, corner.y);
                right = std::max(right, corner.x);
                bottom = std::max(bottom, corner.y);
            }
            if (!object.corners.empty())
                object.bounds = {left / width, top / height, (right - left) / width, (bottom - top) / height};
            found.push_back(std::move(object));
        }
    }
    zbar_image_destroy(image);
    return found;
}

}  // namespace platform::camera
