/*
 * Small static picture helpers. One fills a new picture with a colour, another adds a thin view on
 * top of another view, and a third hands a picture to the photo library. The library's answer is
 * moved to the main run loop, where it is logged on success or shown as an alert on failure.
 */
#include "screens/util/Utility_Shot.h"

#include <cairo.h>

#include "platform/foundation/KVLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/ImageContext.h"
#include "platform/photos/FolderPhotoLibrary.h"
#include "platform/ui/AlertView.h"

using platform::graphics::ImageContext;
using platform::graphics::Rect;
using platform::graphics::Size;

Utility_Shot::Image Utility_Shot::createImageWithColor(const Color& color, Size size) {
    // Scale 1.0 gives one pixel per point, so a size of 4×2 points makes a picture of 4×2 pixels.
    // A canvas that cannot be made gives an empty picture.
    ImageContext canvas(size, 1.0);
    if (!canvas.valid()) return Image();
    platform::graphics::setSourceColor(canvas.cairo(), color);
    // Paints the whole surface with the colour just set as the source.
    cairo_paint(canvas.cairo());
    return canvas.image();
}

void Utility_Shot::drawALineWithFrame(const Rect& frame, const Color& color, platform::ui::View& layer) {
    auto line = std::make_shared<platform::ui::View>(frame);
    line->setBackgroundColor(color);
    line->setUserInteractionEnabled(false);
    layer.addSubview(line);
}

void Utility_Shot::saveImageToPhotoAlbum(const Image& image, std::shared_ptr<platform::photos::AssetsLibrary> library) {
    // With no library given, the process-wide folder library is used.
    if (!library) library = platform::photos::FolderPhotoLibrary::shared();
    // The callback keeps its own copy of the picture, so it does not depend on the caller's image
    // outliving the save.
    auto kept = std::make_shared<const Image>(image);
    library->writeImageToSavedPhotosAlbum(
        image, image.orientation(), [kept](std::optional<std::string>, std::optional<KVError> error) {
            // The library answers on its own thread; the alert belongs to the main thread.
            platform::foundation::RunLoop::main().async(
                [kept, error] { imageDidFinishSavingWithError(*kept, error, nullptr); });
        });
}

// Only the error is looked at; the picture and the context are not used.
void Utility_Shot::imageDidFinishSavingWithError(const Image&, const std::optional<KVError>& error, void*) {
    if (!error) {
        KVLog("保存成功");
        return;
    }
    // No delegate: dismissing the alert does nothing further.
    auto alert = std::make_shared<platform::ui::AlertView>("出错了!", "存不了T_T",
                                                           std::weak_ptr<platform::ui::AlertViewDelegate>(), "Ok");
    alert->show();
}

void Utility_Shot::uploadImage(const Image&) {}
