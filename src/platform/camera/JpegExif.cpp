/*
 * Reads and writes the EXIF orientation of JPEG bytes and maps it to and from the graphics layer's
 * picture orientations. Writing builds a minimal APP1 segment, an EXIF header plus a big-endian
 * TIFF block with one orientation entry, and splices it in after the start marker. Reading walks
 * the segments before the scan, takes the first APP1 that starts with the EXIF header and looks
 * the tag up in its first IFD, with TiffReader bounding every read by the segment size.
 */
#include "platform/camera/JpegExif.h"

#include <cstring>

namespace platform::camera {

namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kTypeShort = 3;
constexpr uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};

bool isJpeg(const std::vector<uint8_t>& bytes) { return bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8; }

// Reads TIFF numbers in the byte order the segment declares, never past its end.
struct TiffReader {
    const uint8_t* data;
    size_t size;
    bool bigEndian;

    std::optional<uint16_t> u16(size_t at) const {
        // A read that would end past `size` gives nothing instead, so offsets taken from the file
        // cannot reach outside the segment.
        if (at + 2 > size) return std::nullopt;
        return bigEndian ? static_cast<uint16_t>(data[at] << 8 | data[at + 1])
                         : static_cast<uint16_t>(data[at + 1] << 8 | data[at]);
    }
    std::optional<uint32_t> u32(size_t at) const {
        if (at + 4 > size) return std::nullopt;
        const uint8_t* p = data + at;
        return bigEndian ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                         : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
    }
};

std::optional<int> orientationInTiff(const uint8_t* tiff, size_t size) {
    // The first eight bytes hold the byte-order mark, the magic number and the IFD offset. Only
    // 'MM' (big-endian) and 'II' (little-endian) are accepted, and the magic number is not
    // checked.
    if (size < 8) return std::nullopt;
    TiffReader reader{tiff, size, false};
    if (tiff[0] == 'M' && tiff[1] == 'M') reader.bigEndian = true;
    else if (!(tiff[0] == 'I' && tiff[1] == 'I')) return std::nullopt;
    const auto ifd = reader.u32(4);
    if (!ifd) return std::nullopt;
    const auto count = reader.u16(*ifd);
    if (!count) return std::nullopt;
    for (uint16_t i = 0; i < *count; ++i) {
        // After the 2-byte count, each entry takes 12 bytes: tag, type, count and a 4-byte value
        // field. Entry 3 of an IFD at offset 8 therefore starts at 8 + 2 + 36 = 46.
        const size_t entry = *ifd + 2 + size_t{i} * 12;
        const auto tag = reader.u16(entry);
        const auto type = reader.u16(entry + 2);
        if (!tag || !type) return std::nullopt;
        if (*tag != kOrientationTag) continue;
        if (*type != kTypeShort) return std::nullopt;
        // A single SHORT sits in the first two bytes of the value field in either byte order,
        // hence the read at offset 8. A value outside 1…8 counts as no orientation.
        const auto value = reader.u16(entry + 8);
        if (!value || *value < 1 || *value > 8) return std::nullopt;
        return *value;
    }
    return std::nullopt;
}

}  // namespace

std::vector<uint8_t> jpegWithExifOrientation(const std::vector<uint8_t>& jpeg, int orientation) {
    if (!isJpeg(jpeg) || orientation < 1 || orientation > 8) return jpeg;
    // APP1: "Exif\0\0", a big-endian TIFF header, one IFD with the orientation entry, no next IFD.
    std::vector<uint8_t> segment = {0xFF, 0xE1, 0, 0};
    segment.insert(segment.end(), std::begin(kExifHeader), std::end(kExifHeader));
    const uint8_t tiff[] = {'M', 'M', 0, 42, 0, 0, 0, 8,                     // header, IFD at 8
                            0, 1,                                            // one entry
                            0x01, 0x12, 0, kTypeShort, 0, 0, 0, 1,           // orientation, SHORT × 1
                            0, static_cast<uint8_t>(orientation), 0, 0,      // its value
                            0, 0, 0, 0};                                     // no next IFD
    segment.insert(segment.end(), std::begin(tiff), std::end(tiff));
    // The APP1 length counts its own two bytes and the body but not the marker. The segment is 4 +
    // 6 + 26 = 36 bytes, so the length is 34, written big-endian as 0x00, 0x22.
    const size_t length = segment.size() - 2;
    segment[2] = static_cast<uint8_t>(length >> 8);
    segment[3] = static_cast<uint8_t>(length & 0xFF);

    std::vector<uint8_t> out;
    out.reserve(jpeg.size() + segment.size());
    // Any EXIF segment already in the file is kept after the new one. Because
    // exifOrientationOfJpeg reads the first EXIF segment it meets, the new one is the one read
    // back.
    out.insert(out.end(), jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

std::optional<int> exifOrientationOfJpeg(const std::vector<uint8_t>& jpeg) {
    if (!isJpeg(jpeg)) return std::nullopt;
    size_t at = 2;
    // The markers before the picture data; the EXIF segment comes among them.
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const uint8_t marker = jpeg[at + 1];
        if (marker == 0xDA || marker == 0xD9) break;  // start of scan, end of image
        const size_t length = size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        // The length is big-endian and includes its own two bytes. The walk stops with nothing on
        // a byte that is not a marker, on fewer than four bytes left, or on a length below 2 or
        // one that runs past the end.
        if (length < 2 || at + 2 + length > jpeg.size()) break;
        const uint8_t* body = jpeg.data() + at + 4;
        const size_t bodySize = length - 2;
        // The body must be longer than the six-byte header so that some TIFF data follows;
        // orientationInTiff then rejects anything under eight bytes.
        if (marker == 0xE1 && bodySize > sizeof kExifHeader && std::memcmp(body, kExifHeader, sizeof kExifHeader) == 0)
            return orientationInTiff(body + sizeof kExifHeader, bodySize - sizeof kExifHeader);
        at += 2 + length;
    }
    return std::nullopt;
}

graphics::ImageOrientation imageOrientationFromExif(int orientation) {
    using O = graphics::ImageOrientation;
    switch (orientation) {
    case 2: return O::UpMirrored;
    case 3: return O::Down;
    case 4: return O::DownMirrored;
    case 5: return O::LeftMirrored;
    case 6: return O::Right;
    case 7: return O::RightMirrored;
    case 8: return O::Left;
    // 1, and any value outside 2…8, maps to Up.
    default: return O::Up;
    }
}

int exifFromImageOrientation(graphics::ImageOrientation orientation) {
    using O = graphics::ImageOrientation;
    switch (orientation) {
    case O::Up: return 1;
    case O::UpMirrored: return 2;
    case O::Down: return 3;
    case O::DownMirrored: return 4;
    case O::LeftMirrored: return 5;
    case O::Right: return 6;
    case O::RightMirrored: return 7;
    case O::Left: return 8;
    }
    // Reached only for a value outside the enumerators, which maps to 1, the picture as stored.
    return 1;
}

}  // namespace platform::camera
