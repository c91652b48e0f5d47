/*
 * Exercises the slide views directly in a real window. For KVPPTImageSwitcher it covers image
 * changes and slide animations; for KVPPTThumbnailCell, missing and bad pictures; for
 * KVPPTThumbnailStrip, layout, scrolling, selection and taps. The switcher keeps two image views,
 * one displayed and one hidden. A sliding switch trades their roles and moves them between three
 * frames: display, left hide and right hide. Pictures are square and sized by their number, so an
 * image's width tells which one is shown.
 */
#include <gtest/gtest.h>

#include "SlideTestSupport.h"
#include "platform/ui/UITestSupport.h"
#include "screens/slides/KVPPTImageSwitcher.h"
#include "screens/slides/KVPPTThumbnailCell.h"
#include "screens/slides/KVPPTThumbnailStrip.h"
#include "support/TempHome.h"

namespace {

using namespace platform::ui;
namespace fs = std::filesystem;

// An n × n picture, so width() identifies picture n.
ImagePtr pictureOf(int n) { return makeImage(Image(n, n)); }

class KVPPTSlideViewsTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        switcher = std::make_shared<KVPPTImageSwitcher>(Rect{100, 50, 400, 300});
        window->addSubview(switcher);
        window->layoutIfNeeded();
        switcher->initialize();
        switcher->setImage(pictureOf(1));
    }
    kvtest::TempHome home;
    std::shared_ptr<KVPPTImageSwitcher> switcher;
};

TEST_F(KVPPTSlideViewsTest, PlainOptionReplacesTheImageWithoutMovingAnything) {
    const auto shown = switcher->displayImageView();
    // Plain swaps the picture inside the displayed view: no change of roles and no motion.
    switcher->setImage(pictureOf(2), KVSwitchOptionPlain);
    EXPECT_EQ(switcher->displayImageView(), shown);
    EXPECT_EQ(switcher->image()->width(), 2);
    EXPECT_TRUE(switcher->hideImageView()->isHidden());
    EXPECT_FALSE(switcher->isAnimating());
    switcher->setImage(pictureOf(3), 9);  // unknown options do nothing
    EXPECT_EQ(switcher->image()->width(), 2);
}

TEST_F(KVPPTSlideViewsTest, ASwitchDuringASwitchSnapsTheFirstToItsEnd) {
    switcher->setImage(pictureOf(2), KVSwitchOptionFromRight);
    EXPECT_TRUE(switcher->isAnimating());
    // Frames are in the switcher's own bounds: display at the origin, and the hide frames one
    // width (400) to either side.
    EXPECT_EQ(switcher->displayFrame(), (Rect{0, 0, 400, 300}));
    EXPECT_EQ(switcher->leftHideFrame(), (Rect{-400, 0, 400, 300}));
    EXPECT_EQ(switcher->rightHideFrame(), (Rect{400, 0, 400, 300}));
    // Stops partway through the first slide, so the next switch begins while it is still moving.
    input->wait(0.1);
    const auto second = switcher->displayImageView();

    // Starting a switch mid-switch first moves the running one to its end. The second picture is
    // therefore parked in the left hide frame and becomes the view that leaves.
    switcher->setImage(pictureOf(3), KVSwitchOptionFromRight);
    // The second image has left to the left; the third comes in from the right.
    EXPECT_EQ(switcher->hideImageView(), second);
    EXPECT_EQ(second->image()->width(), 2);
    EXPECT_EQ(second->frame(), switcher->leftHideFrame());
    EXPECT_EQ(switcher->image()->width(), 3);
    EXPECT_EQ(switcher->displayImageView()->frame(), switcher->displayFrame());
    EXPECT_TRUE(switcher->isAnimating()) << "the snapped switch's end does not stop the running one";
    input->wait(KVPPTImageSwitcher::kSwitchDuration + 0.1);
    EXPECT_FALSE(switcher->isAnimating());
    EXPECT_TRUE(switcher->hideImageView()->isHidden());
    EXPECT_FALSE(switcher->displayImageView()->isHidden());
    // (200, 150) is the middle of the 400 × 300 bounds, where the shown view ends up on screen.
    EXPECT_EQ(switcher->displayImageView()->presentationCenter(), (Point{200, 150}));
}

TEST_F(KVPPTSlideViewsTest, GoingBackEntersFromTheLeftAndANewSizeIsMeasuredAtTheNextSwitch) {
    switcher->setImage(pictureOf(2), KVSwitchOptionFromLeft);
    // Going back, the outgoing view is headed for the right hide frame.
    EXPECT_EQ(switcher->hideImageView()->frame(), switcher->rightHideFrame());
    input->wait(KVPPTImageSwitcher::kSwitchDuration + 0.1);

    // The new size only marks the frame as changed; the display and hide frames are measured again
    // at the next setImage, which clears the flag.
    switcher->setFrameSize({0, 0, 400, 200});
    EXPECT_EQ(switcher->frame(), (Rect{100, 50, 400, 200})) << "only the size changes";
    EXPECT_TRUE(switcher->isFrameChanged());
    window->layoutIfNeeded();
    switcher->setImage(pictureOf(3), KVSwitchOptionFromLeft);
    EXPECT_FALSE(switcher->isFrameChanged());
    EXPECT_EQ(switcher->displayFrame(), (Rect{0, 0, 400, 200}));
    EXPECT_EQ(switcher->leftHideFrame(), (Rect{-400, 0, 400, 200}));
}

TEST_F(KVPPTSlideViewsTest, ThumbnailCellShowsItsNumberAndTheEmptyPageForMissingImages) {
    KVPPTThumbnailCell cell;
    const auto empty = Image::named("emptyThumbnailPage.png");
    ASSERT_TRUE(empty);

    testing::internal::CaptureStderr();
    // An empty path gives the empty thumbnail without logging the nil line, unlike the paths below
    // that fail to load.
    cell.setupViewAtIndex(7, "", 105);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("Thumbnail cell image is nil"), std::string::npos);
    EXPECT_EQ(cell.pageNumLabel()->text(), "7");
    EXPECT_EQ(cell.thumbnailImageView()->image(), empty);
    EXPECT_EQ(cell.height(), 105);

    const fs::path folder = home.path() / "cells";
    slidetest::writeBytes(folder / "corrupt.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3});
    slidetest::writeBytes(folder / "huge.jpg", slidetest::claimedSizeJPEG(20000, 20000));
    slidetest::writeBytes(folder / "good.jpg", slidetest::slideJPEG(3, 800));
    // A missing file, a truncated JPEG and one claiming 20,000 × 20,000 all fall back to the empty
    // page and log the nil line.
    for (const fs::path& bad : {folder / "missing.jpg", folder / "corrupt.jpg", folder / "huge.jpg"}) {
        testing::internal::CaptureStderr();
        cell.setupViewAtIndex(1, bad.string(), 105);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Thumbnail cell image is nil"), std::string::npos)
            << bad;
        EXPECT_EQ(cell.thumbnailImageView()->image(), empty) << bad;
    }
    // A good picture is decoded scaled to about the row's size, not at its full size.
    cell.setupViewAtIndex(2, (folder / "good.jpg").string(), 105);
    ASSERT_NE(cell.thumbnailImageView()->image(), empty);
    // Between the row height of 105 and 300, so the picture is not kept at its full size.
    EXPECT_LE(cell.thumbnailImageView()->image()->height(), 600 / 2);
    EXPECT_GE(cell.thumbnailImageView()->image()->height(), 105 * 2 / 2);
}

class KVPPTThumbnailStripTest : public UITest {
protected:
    // The container gets the given frame and a table of its size, and layInContainer then places
    // the table; the 40 empty paths give 40 rows without pictures.
    std::shared_ptr<KVPPTThumbnailStrip> makeStrip(bool tablet, const Rect& containerFrame) {
        container = std::make_shared<View>(containerFrame);
        window->addSubview(container);
        auto table = std::make_shared<TableView>(Rect{0, 0, containerFrame.size.width, containerFrame.size.height});
        container->addSubview(table);
        auto strip = KVPPTThumbnailStrip::create(table, tablet);
        strip->layInContainer(*container);
        std::vector<std::string> paths(40);
        strip->setImageDataSource(paths);
        strip->reloadData();
        window->layoutIfNeeded();
        return strip;
    }
    std::shared_ptr<View> container;
};

TEST_F(KVPPTThumbnailStripTest, TheTabletStripIsTurnedAndScrollsAlongItsOwnAxis) {
    auto strip = makeStrip(true, {0, 560, 1024, 200});
    const auto table = strip->tableView();
    // Turned a quarter: a horizontal strip as wide as the container less the inset.
    const Rect frame = table->frame();
    // The width is the container's 1024 less kTabletStripInset, and the height is the container's
    // 200.
    EXPECT_NEAR(frame.size.width, 1024 - KVPPTThumbnailStrip::kTabletStripInset, 0.01);
    EXPECT_NEAR(frame.size.height, 200, 0.01);
    EXPECT_NEAR(frame.origin.x, 10, 0.01);
    ASSERT_TRUE(strip->visibleRowRange());
    EXPECT_EQ(strip->visibleRowRange()->first, 0);
    // Rows run left to right: row 1 lies to the right of row 0 on the screen.
    const Point row0 = table->convertPointTo(table->rectForRow({0, 0}).center(), nullptr);
    const Point row1 = table->convertPointTo(table->rectForRow({0, 1}).center(), nullptr);
    EXPECT_GT(row1.x, row0.x + 100);
    EXPECT_NEAR(row1.y, row0.y, 0.01);

    long settledFirst = -1;
    strip->onRowsSettled = [&](long first, long) { settledFirst = first; };
    // A finger moving left scrolls the strip forward along its rows.
    input->drag({900, 660}, {300, 660}, 12, 0.4);
    input->wait(1.0);
    EXPECT_GT(table->contentOffset().y, 400);
    EXPECT_NEAR(table->contentOffset().x, 0, 0.01);
    EXPECT_GT(settledFirst, 1);
}

TEST_F(KVPPTThumbnailStripTest, SelectingARowScrollsItToTheMiddleAndTapsReportTheRow) {
    auto strip = makeStrip(false, {0, 0, 140, 600});
    const auto table = strip->tableView();
    strip->setCellHeight(105);
    strip->reloadData();
    // With the cell height set to 105, each row is 120 tall.
    EXPECT_EQ(strip->heightForRow(*table, {0, 0}), 120);
    strip->selectRow(20, false);
    const Rect row = table->rectForRow({0, 20});
    // Row 20's centre lands at the table's middle: contentOffset.y plus half of the 600 height.
    EXPECT_NEAR(table->contentOffset().y + 300, row.origin.y + row.size.height / 2, 0.01);
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 20}));
    strip->selectRow(99, false);  // outside the list: nothing
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 20}));
    strip->selectRow(39, false);  // kept inside the content
    // The last row cannot be centred, so the offset stops at the content's end, contentSize.height
    // − 600.
    EXPECT_NEAR(table->contentOffset().y, table->contentSize().height - 600, 0.01);

    long tapped = -1;
    strip->onRowTapped = [&](long row) { tapped = row; };
    table->setContentOffset({0, 0});
    window->layoutIfNeeded();
    // With 120-tall rows from offset 0, y = 130 falls in row 1 (120 … 240).
    input->tap({70, 130});
    EXPECT_EQ(tapped, 1);
}

}  // namespace
