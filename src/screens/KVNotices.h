#pragma once

#include <memory>
#include <string>

#include "platform/ui/Notice.h"

// The notices the screens show over a view: a line of text, a detail line, an image with a text, or a
// spinner. The timed ones hide themselves after `seconds`.
namespace KVNotices {

std::shared_ptr<platform::ui::Notice> showText(const platform::ui::ViewPtr& view, const std::string& text,
                                               double seconds);
std::shared_ptr<platform::ui::Notice> showDetail(const platform::ui::ViewPtr& view, const std::string& text,
                                                 double seconds);
// The image by its artwork name ("error.png").
std::shared_ptr<platform::ui::Notice> showImage(const platform::ui::ViewPtr& view, const std::string& imageName,
                                                const std::string& text, double seconds);
// The same, but when `shown` is still on `view` it takes the new image and text and its time starts again,
// rather than a second notice stacking over it. `shown` then holds the notice on screen.
std::shared_ptr<platform::ui::Notice> showImage(std::weak_ptr<platform::ui::Notice>& shown,
                                                const platform::ui::ViewPtr& view,
                                                const std::string& imageName, const std::string& text,
                                                double seconds);
// Stays until hidden; `text` may be empty.
std::shared_ptr<platform::ui::Notice> showSpinner(const platform::ui::ViewPtr& view, const std::string& text);

}  // namespace KVNotices
