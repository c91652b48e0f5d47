#pragma once

#include <memory>
#include <optional>

#include "platform/foundation/KVError.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Image.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/ui/View.h"

// Small picture helpers of the camera and the screenshots.
class Utility_Shot {
public:
    using Image = platform::graphics::Image;
    using Color = platform::graphics::Color;

    // A picture of `size` points (one pixel per point) filled with `color`.
    static Image createImageWithColor(const Color& color, platform::graphics::Size size);
    // A thin line: a plain view of `frame` filled with `color`, added on top of `layer`'s subviews. It
    // takes no touches, so the view under it keeps them.
    static void drawALineWithFrame(const platform::graphics::Rect& frame, const Color& color,
                                   platform::ui::View& layer);
    // Stores the picture among the saved photos of the photo library (null: the process-wide one); a
    // failure shows an alert. Returns at once.
    static void saveImageToPhotoAlbum(const Image& image,
                                      std::shared_ptr<platform::photos::AssetsLibrary> library = nullptr);
    // The end of the save, on the main thread: a log line, or the alert.
    static void imageDidFinishSavingWithError(const Image& image, const std::optional<KVError>& error,
                                              void* contextInfo);
    // Does nothing.
    static void uploadImage(const Image& image);
};
