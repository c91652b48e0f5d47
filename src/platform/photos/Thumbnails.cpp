/*
 * Makes square thumbnails of pictures and of videos' first frames. pictureThumbnail reads the file
 * within a byte limit, decodes it within a pixel limit and crops it. videoFirstFrame opens the
 * file with FFmpeg's libraries, decodes the best video stream until its first frame, and converts
 * that frame through frameToImage. squareThumbnail cuts the centre square and draws it at side by
 * side pixels. The pixel limit kMaxThumbnailPixels is checked on declared sizes before the decoder
 * allocates pictures.
 */
#include "platform/photos/Thumbnails.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <memory>

#include "platform/foundation/Files.h"
#include "platform/graphics/ImageContext.h"
#include "platform/media/MediaPointers.h"

namespace platform::photos {

using graphics::Image;

namespace {

// A video whose first picture has not come after this many packets is given up on.
constexpr int kMaxPacketsForFirstFrame = 600;


// The frame as RGB, scaled down so that its shorter side is `coverSide` (0: full size).
std::optional<Image> frameToImage(const AVFrame& frame, int coverSide) {
    // The area is computed in 64 bits, so a huge width times height cannot overflow int.
    if (frame.width <= 0 || frame.height <= 0 ||
        static_cast<uint64_t>(frame.width) * static_cast<uint64_t>(frame.height) > kMaxThumbnailPixels)
        return std::nullopt;
    int width = frame.width;
    int height = frame.height;
    const int shorter = std::min(width, height);
    if (coverSide > 0 && shorter > coverSide) {
        // For example, 1920x1080 with coverSide 256: shorter is 1080, giving width 1920*256/1080 =
        // 455 and height 256. The minimum of 1 guards extreme aspect ratios.
        width = std::max(1, static_cast<int>(static_cast<int64_t>(width) * coverSide / shorter));
        height = std::max(1, static_cast<int>(static_cast<int64_t>(height) * coverSide / shorter));
    }
    media::ScalerPtr scaler(
        sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), width, height,
                       AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler) return std::nullopt;
    // The source format and range come from the frame itself.
    if (frame.color_range == AVCOL_RANGE_JPEG) {
        // Full-range luma and chroma: tell the converter, so that colours are not stretched.
        int* inverse = nullptr;
        int* table = nullptr;
        int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
        if (sws_getColorspaceDetails(scaler.get(), &inverse, &srcRange, &table, &dstRange, &brightness, &contrast,
                                     &saturation) >= 0) {
            // Only the source range is changed, to full; every other detail is passed back as
            // read.
            sws_setColorspaceDetails(scaler.get(), inverse, 1, table, dstRange, brightness, contrast, saturation);
        }
    }
    // RGB24 uses three bytes per pixel, with rows packed and no padding.
    const int stride = width * 3;
    std::vector<uint8_t> rgb(static_cast<size_t>(stride) * static_cast<size_t>(height));
    uint8_t* planes[4] = {rgb.data(), nullptr, nullptr, nullptr};
    int strides[4] = {stride, 0, 0, 0};
    // sws_scale answers the number of output rows, so any other count means the conversion failed.
    if (sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) != height)
        return std::nullopt;
    return Image::fromRGB(rgb.data(), width, height, static_cast<size_t>(stride));
}

}  // namespace

std::optional<Image> squareThumbnail(const Image& source, int side) {
    if (source.isEmpty() || side <= 0) return std::nullopt;
    const Image image = source.upright();
    const int edge = std::min(image.width(), image.height());
    // The centre square: 400x300 gives edge 300 at origin (50, 0).
    const graphics::Rect square((image.width() - edge) / 2.0, (image.height() - edge) / 2.0, edge, edge);
    Image middle = image.cropped(square);
    middle.setScale(1.0);
    graphics::ImageContext context(graphics::Size{static_cast<double>(side), static_cast<double>(side)}, 1.0,
                                   true);
    if (!context.valid()) return std::nullopt;
    // The crop is drawn scaled, up or down, onto the side by side canvas.
    middle.draw(context.cairo(), graphics::Rect(0, 0, side, side));
    return context.image();
}

std::optional<Image> pictureThumbnail(const std::filesystem::path& path, int side) {
    // The size is checked before anything is read: a huge file in the library costs no memory.
    std::optional<foundation::Bytes> bytes = foundation::readFile(path, kMaxThumbnailFileBytes);
    if (!bytes) return std::nullopt;
    graphics::DecodeOptions options;
    options.maxPixels = kMaxThumbnailPixels;
    options.minWidth = side;
    options.minHeight = side;
    std::optional<Image> image = Image::decode(*bytes, options);
    if (!image) return std::nullopt;
    return squareThumbnail(*image, side);
}

std::optional<Image> videoFirstFrame(const std::filesystem::path& path, int coverSide) {
    const media::FormatLibrary* library = media::formatLibrary();
    const media::CodecLibrary* codecLibrary = media::codecLibrary();
    if (!library || !codecLibrary) return std::nullopt;
    const media::FormatLibrary& av = *library;
    const media::CodecLibrary& codecs = *codecLibrary;
    AVFormatContext* opened = nullptr;
    if (av.openInput(&opened, path.c_str(), nullptr, nullptr) != 0) return std::nullopt;
    media::FormatContextPtr format(opened, media::FormatCloser{library});
    if (media::findStreamInfoWithin(av, format.get(), kMaxThumbnailPixels) < 0) return std::nullopt;
    const AVCodec* codec = nullptr;
    const int streamIndex = av.findBestStream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (streamIndex < 0 || !codec) return std::nullopt;
    const AVCodecParameters* parameters = format->streams[streamIndex]->codecpar;
    // The stream's declared size is checked before a decoder exists, with negative values counted
    // as 0.
    if (static_cast<uint64_t>(std::max(parameters->width, 0)) * static_cast<uint64_t>(std::max(parameters->height, 0)) >
        kMaxThumbnailPixels)
        return std::nullopt;
    media::CodecContextPtr decoder(codecs.allocContext(codec), media::CodecFreer{codecLibrary});
    if (!decoder || codecs.parametersToContext(decoder.get(), parameters) < 0) return std::nullopt;
    // The decoder refuses larger pictures before it allocates them.
    decoder->max_pixels = static_cast<int64_t>(kMaxThumbnailPixels);
    if (codecs.open(decoder.get(), codec, nullptr) < 0) return std::nullopt;

    media::PacketPtr packet(codecs.packetAlloc(), media::PacketFreer{codecLibrary});
    media::FramePtr frame(av_frame_alloc());
    if (!packet || !frame) return std::nullopt;
    bool flushed = false;
    // Packets of every stream count toward the limit, and flushed ends the loop after one more
    // receive.
    for (int read = 0; read < kMaxPacketsForFirstFrame && !flushed; ++read) {
        int result = av.readFrame(format.get(), packet.get());
        if (result < 0) {
            // A null packet drains the decoder, so a video whose only frame is buffered still
            // yields it.
            codecs.sendPacket(decoder.get(), nullptr);  // end of file: drain what the decoder holds
            flushed = true;
        } else {
            const bool ours = packet->stream_index == streamIndex;
            if (ours) result = codecs.sendPacket(decoder.get(), packet.get());
            // The packet is reused, so its data is released each time, whether or not it was sent.
            codecs.packetUnref(packet.get());
            if (!ours) continue;
            // EAGAIN from sending is not fatal; the receive below is still tried.
            if (result < 0 && result != AVERROR(EAGAIN)) return std::nullopt;
        }
        const int received = codecs.receiveFrame(decoder.get(), frame.get());
        if (received == 0) return frameToImage(*frame, coverSide);
        // EAGAIN means more packets are needed. Any other error, end of stream included, gives up.
        if (received != AVERROR(EAGAIN)) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace platform::photos
