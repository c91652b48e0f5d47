#include <gtest/gtest.h>

#include "SlideTestSupport.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UITestSupport.h"
#include "screens/KVArtwork.h"
#include "screens/slides/KVPPTSlideImageSide.h"
#include "screens/slides/KVPPTThumbnailCell.h"
#include "support/PictureChecks.h"
#include "support/RenderPath.h"
#include "support/TempHome.h"

// Pictures of the thumbnail strip with a deck's thumbnails: the tablet's horizontal strip under the slide,
// and the phone's list beside it.

namespace {

using namespace platform::ui;
namespace fs = std::filesystem;

class KVPPTThumbnailStripRenderTest : public UITest {
protected:
    // The deck's small and normal images on the phone, as after a show has run a while.
    void putDeck(const fs::path& cache) {
        for (long n = 1; n <= 12; ++n) {
            slidetest::writeBytes(cache / "F" / "small_resolution" / KVPPTSlideFileName(n), slidetest::slideJPEG(n, 240));
            if (n <= 8)
                slidetest::writeBytes(cache / "F" / "normal_resolution" / KVPPTSlideFileName(n), slidetest::slideJPEG(n, 1200));
        }
    }

    // Lays out a slide view and a thumbnail container in the window, shows page 4 and renders.
    Image showDeck(const Rect& slideFrame, const Rect& stripFrame, bool tablet, const KVPPTSlideLayout& layout) {
        const fs::path cache = home.path() / "tmp" / "Kavelin" / "PPT";
        putDeck(cache);
        window->setBackgroundColor(KVArtwork::background());
        auto container = std::make_shared<View>(stripFrame);
        container->setBackgroundColor(KVArtwork::surface());
        auto table = std::make_shared<TableView>(Rect{{0, 0}, stripFrame.size});
        table->setBackgroundColor(Color::clear());
        container->addSubview(table);
        auto slideView = std::make_shared<KVPPTImageSwitcher>(slideFrame);
        window->addSubview(slideView);
        window->addSubview(container);
        window->layoutIfNeeded();
        auto side = KVPPTSlideImageSide::create(
            {slideView, KVPPTThumbnailStrip::create(table, tablet), {}, std::make_shared<slidetest::FakeImageSource>(), cache});
        side->setShowState(state);
        side->prepareAtFirstAppearance(slideView->frame(), container.get());
        EXPECT_TRUE(side->takePresentation("F", 12));
        EXPECT_TRUE(side->beginFirstLoad(12, 1024, 768, layout));
        side->initPPTThumbnailTableView();
        side->retrieveAllThumbnails();
        platform::foundation::RunLoop::main().drain();
        input->wait(1.0);
        window->layoutIfNeeded();
        EXPECT_EQ(side->shownImagePath(), (cache / "F" / "normal_resolution" / "0004.jpg").string());
        EXPECT_EQ(side->strip()->tableView()->indexPathForSelectedRow(), (IndexPath{0, 3}));
        side->stopDownloadThumbnailThread();
        const Image picture = window->render(2);
        // The slide view shows page 4 as the deck drew it, and of the strip's rows in view only page 4's
        // is framed in the accent colour, each showing its page's number whole.
        const auto normal = Image::fromFile(side->shownImagePath());
        EXPECT_TRUE(normal && kvtest::showsPictureOf(picture, kvtest::frameInWindow(*slideView), *normal));
        for (const auto& row : table->indexPathsForVisibleRows()) {
            // Inside the row's own place: the current row's frame reaches a little past its edges.
            const auto rect = kvtest::frameInWindow(*table->cellForRow(row)).insetBy(4, 4);
            const size_t accent = kvtest::pixelsOfColour(picture, rect, KVArtwork::accent(), 16);
            if (row.row == 3) {
                EXPECT_GT(accent, 400u);
            } else {
                EXPECT_LT(accent, 40u) << "row " << row.row;
            }
            const auto cell = std::dynamic_pointer_cast<KVPPTThumbnailCell>(table->cellForRow(row));
            EXPECT_EQ(cell->pageNumLabel()->text(), std::to_string(row.row + 1));
            EXPECT_TRUE(kvtest::showsWholeText(*cell->pageNumLabel()));
        }
        return picture;
    }

    kvtest::TempHome home;
    std::shared_ptr<slidetest::FakeShowState> state = [] {
        auto s = std::make_shared<slidetest::FakeShowState>();
        s->playing = true;
        s->page = 4;
        s->total = 12;
        return s;
    }();
};

TEST_F(KVPPTThumbnailStripRenderTest, TabletStripUnderTheSlide) {
    const Image picture = showDeck({152, 40, 720, 540}, {0, 598, 1024, 170}, true, {{1024, 768}, {1004, 170}, true});
    EXPECT_EQ(picture.width(), 2048);
    ASSERT_TRUE(picture.writePNG(kvtest::renderPath("ppt-thumbnails")));
}

TEST_F(KVPPTThumbnailStripRenderTest, PhoneListBesideTheSlide) {
    Application::shared().setScreen({568, 320}, 2.0);
    window->setFrame({0, 0, 568, 320});
    const Image picture = showDeck({160, 20, 392, 294}, {0, 0, 140, 320}, false, {{568, 320}, {140, 320}, false});
    ASSERT_TRUE(picture.writePNG(kvtest::renderPath("ppt-thumbnails-phone")));
}

}  // namespace
