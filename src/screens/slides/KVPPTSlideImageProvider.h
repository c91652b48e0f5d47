#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/Geometry.h"

// How the slide show's controller (KVPPTViewController and its core) and the slide images meet.
//
// The image side keeps the held presentation's folders and lists (names, best local path per slide),
// sizes the slide view and the full-screen image from the slide proportions, fetches the normal images
// around the current page (the start waits for them), the thumbnails on their own thread and the large
// image of the full-screen modes, and drives the slide view (KVPPTImageSwitcher) and the thumbnail strip.
// It takes the transfer engine's delegate slot whenever it requests images.
//
// The controller owns the show: flags, the held presentation id, page and total, the time-out, the
// commands to the display. The image side reads those through KVPPTSlideShowState and reports back
// through it. The screen lays out the slide view and the thumbnail strip (the image side's views) and
// hands them to the provider when it makes it.

// What the image side reads of the show and tells it. Readable from any thread.
class KVPPTSlideShowState {
public:
    virtual ~KVPPTSlideShowState() = default;
    virtual bool isStartToPlay() const = 0;
    virtual bool isPPTPlaying() const = 0;
    // 1-based; 0 while none.
    virtual uint64_t currentPage() const = 0;
    virtual uint64_t totalPage() const = 0;
    virtual std::optional<std::string> pptFuid() const = 0;

    // The last normal image the start waited for has arrived (any thread). The controller ends the
    // start with success when it is still under way.
    virtual void slideImagesDidFinishFirstLoad() = 0;
    // The user tapped the thumbnail of `page` (main thread): the controller sends command 4.
    virtual void thumbnailDidSelectPage(uint64_t page) = 0;
    // The large image of the full-screen modes is on the phone (any thread): the controller shows it
    // when the full-screen image is up and `fuid` and `page` are still the held ones.
    virtual void largeImageDidArrive(const std::string& fuid, uint64_t page, const std::string& filePath) = 0;
};

// The sizes the image side needs to fit the slide.
struct KVPPTSlideLayout {
    platform::graphics::Size viewSize;       // the screen's view (the full-screen image fits into it)
    platform::graphics::Size thumbnailList;  // the thumbnail list's frame
    bool tablet = false;                     // the list is turned into a horizontal strip
};

// What the slide-image side offers the controller.
class KVPPTSlideImageProvider {
public:
    virtual ~KVPPTSlideImageProvider() = default;

    virtual void setShowState(std::weak_ptr<KVPPTSlideShowState> state) = 0;

    // A presentation is taken (play feedback during a start): its folder in the slide cache, and the
    // names and small-image paths of slides 1 ... totalPage. False, and nothing changed, when the id is
    // not one safe path component.
    virtual bool takePresentation(const std::string& fuid, uint64_t totalPage) = 0;
    // Another presentation took the place of this one, which can no longer be resumed: its images may
    // leave the phone.
    virtual void dropPresentation(const std::string& fuid) = 0;

    // The display's screen size in pixels (command 22).
    virtual void setDisplayScreenSize(int64_t width, int64_t height) = 0;

    // The display prepared its images (command 21) for the held presentation, during a start (receive
    // queue): the shown list becomes the held one, the sizes are computed from the slide size (> 0 and
    // finite; the controller checks), and the normal images of the window around the current page are
    // requested. True when they are all on the phone already (the start may succeed now); otherwise
    // slideImagesDidFinishFirstLoad comes when the last one arrives.
    virtual bool beginFirstLoad(uint64_t reportedTotal, double slideWidth, double slideHeight,
                                const KVPPTSlideLayout& layout) = 0;

    // Computed by beginFirstLoad: the full-screen image's size, and the pen width scale (full-screen
    // image over the display's screen; 1 while the display's size is unknown).
    virtual platform::graphics::Size annotationImageSize() const = 0;
    virtual double scaleFactor() const = 0;

    // The start succeeded (main thread): the list filled and the current slide shown, then every
    // thumbnail not yet on the phone fetched.
    virtual void initPPTThumbnailTableView() = 0;
    virtual void retrieveAllThumbnails() = 0;
    // The current page changed (main thread): the slide view turns (option 2 from the left, 3 from the
    // right, 1 plain), the strip selects it, and the normal images around it are fetched.
    virtual void turnPPTPageWithOption(int option) = 0;
    // The shown list becomes the empty one (load, loading error, reset; main thread).
    virtual void showNoImages() = 0;
    // Stops (and joins) the thumbnail thread.
    virtual void stopDownloadThumbnailThread() = 0;

    // The large image of the current slide for the full-screen modes: its local path when it is on the
    // phone already, else it is requested (largeImageDidArrive follows) and nullopt.
    virtual std::optional<std::string> requestLargeImage(double fullScreenHeight) = 0;
    // The image of the current slide the slide view shows.
    virtual std::optional<std::string> currentImagePath() const = 0;
};
