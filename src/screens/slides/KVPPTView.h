#pragma once

#include <memory>

#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"
#include "screens/slides/KVPPTImageSwitcher.h"

class KVPPTViewController;

// The slide show's view. A title bar (back, the presentation's name, the page number and the play clock),
// the slide view between the previous and next buttons, and the thumbnail list: a column at the left on
// a phone, a strip along the bottom on a tablet (the list is turned into it by the image side).
class KVPPTView : public platform::ui::View {
public:
    // Builds the tree and connects the screen's outlets and the buttons' and the slide's actions.
    static std::shared_ptr<KVPPTView> make(KVPPTViewController& owner);

    explicit KVPPTView(const platform::graphics::Rect& frame) : View(frame) {}

    const std::shared_ptr<platform::ui::View>& navigBarView() const { return bar_; }
    const std::shared_ptr<platform::ui::Button>& cancelButton() const { return back_; }
    const std::shared_ptr<platform::ui::Label>& titleLabel() const { return title_; }
    const std::shared_ptr<platform::ui::Label>& currentPageNumLabel() const { return pageNumber_; }
    const std::shared_ptr<platform::ui::Label>& playTimeLabel() const { return playTime_; }
    const std::shared_ptr<platform::ui::View>& thumbnailView() const { return thumbnails_; }
    const std::shared_ptr<platform::ui::TableView>& tableView() const { return table_; }
    const std::shared_ptr<platform::ui::View>& detailControlView() const { return detail_; }
    const std::shared_ptr<KVPPTImageSwitcher>& detailImageView() const { return slide_; }
    const std::shared_ptr<platform::ui::Button>& prevButton() const { return prev_; }
    const std::shared_ptr<platform::ui::Button>& nextButton() const { return next_; }

    void layoutSubviews() override;

private:
    std::shared_ptr<platform::ui::View> bar_;
    std::shared_ptr<platform::ui::Button> back_;
    std::shared_ptr<platform::ui::Label> title_;
    std::shared_ptr<platform::ui::Label> pageNumber_;
    std::shared_ptr<platform::ui::Label> playTime_;
    std::shared_ptr<platform::ui::View> thumbnails_;
    std::shared_ptr<platform::ui::TableView> table_;
    std::shared_ptr<platform::ui::View> detail_;
    std::shared_ptr<KVPPTImageSwitcher> slide_;
    std::shared_ptr<platform::ui::Button> prev_;
    std::shared_ptr<platform::ui::Button> next_;
    bool slidePlaced_ = false;
};
