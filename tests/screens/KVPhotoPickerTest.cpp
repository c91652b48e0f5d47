#include <gtest/gtest.h>

#include <algorithm>

#include "FilesTestSupport.h"
#include "screens/files/KVAssetsDetailCell.h"
#include "screens/files/KVAssetsGroupCell.h"
#include "screens/files/KVThumbnailLoader.h"
#include "screens/files/KVUploadFileCell.h"
#include "support/PictureChecks.h"
#include "support/RenderPath.h"

using namespace filestest;

namespace {

class PhotoPicker : public FilesTest {
protected:
    void addPictures(int count) {
        for (int i = 1; i <= count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
            addFile(name, pictureJPEG(i * 0.9));
        }
    }
    bool hasRecord(const std::string& record) const {
        std::ifstream file(home.path() / "analytics.jsonl");
        for (std::string line; std::getline(file, line);)
            if (line.find("\"" + record + "\"") != std::string::npos) return true;
        return false;
    }
    // Pops back to the group list and waits until its reload's spinner has gone.
    void backTo(const std::shared_ptr<KVAssetsGroupViewController>& groups) {
        while (nav->topViewController() != groups && nav->viewControllers().size() > 1) nav->popViewController(false);
        ASSERT_TRUE(waitFor([&] { return noticeText(groups->view()).empty(); }));
        advance(1);
        window->layoutPass();
    }
    std::shared_ptr<KVAssetsDetailCell> cellAt(const std::shared_ptr<KVDetailAssetsViewController>& grid, long item) {
        return std::dynamic_pointer_cast<KVAssetsDetailCell>(grid->outlets().detailAssetsCollectionView->cellForItem({0, item}));
    }
    // Every cell on screen shows its picture.
    bool visiblePicturesShown(const std::shared_ptr<KVDetailAssetsViewController>& grid) {
        const auto placeholder = platform::graphics::Image::named("thumbnail_placeholder.png");
        const auto cells = grid->outlets().detailAssetsCollectionView->visibleCells();
        if (cells.empty()) return false;
        for (const auto& cell : cells) {
            auto item = std::dynamic_pointer_cast<KVAssetsDetailCell>(cell);
            if (!item || item->thumbnail()->image() == placeholder) return false;
        }
        return true;
    }
};

}  // namespace

TEST_F(PhotoPicker, GroupsAndGridShowTheirTextsAndBothUploadListButtonsLeadToTheList) {
    addPictures(3);
    addFile("clip.mp4", videoClip());
    auto groups = openGroups(2);
    ASSERT_TRUE(groups);
    EXPECT_EQ(groups->outlets().titleLabel.lock()->text(), localized("filetransmit_filebrowse"));
    EXPECT_EQ(groups->outlets().backButton.lock()->currentTitle(), localized("kv_common_back"));
    EXPECT_EQ(groups->outlets().uploadListButton.lock()->currentTitle(), localized("filetransmit_uploadlist"));
    EXPECT_TRUE(hasRecord("file_groups_enter_page"));
    auto video = std::dynamic_pointer_cast<KVAssetsGroupCell>(groups->outlets().tableView->cellForRow({0, 1}));
    ASSERT_TRUE(video);
    EXPECT_EQ(video->fileName()->text(), localized("filetransmit_video_name"));
    EXPECT_EQ(video->fileCreationDate()->text(), "1");

    // The group list's upload-list button shows the uploads.
    tapButton(groups->outlets().uploadListButton);
    advance(kTransitionDuration);
    ASSERT_TRUE(top<KVUploadViewController>());
    backTo(groups);

    auto grid = openGroup(groups, 0);
    ASSERT_TRUE(grid);
    EXPECT_TRUE(hasRecord("file_groups_click_upload_list"));
    EXPECT_TRUE(hasRecord("file_details_enter_page"));
    EXPECT_EQ(grid->outlets().titleLabel.lock()->text(), localized("filetransmit_cameraroll_name"));
    EXPECT_EQ(grid->outlets().backButton.lock()->currentTitle(), localized("filetransmit_filebrowse"));
    EXPECT_FALSE(grid->outlets().uploadButton.lock()->isEnabled());
    EXPECT_EQ(grid->detailInfos()->size(), 3u);

    // So does the grid's.
    tapButton(grid->outlets().jumpToUploadListButton);
    advance(kTransitionDuration);
    ASSERT_TRUE(top<KVUploadViewController>());
    nav->popViewController(false);
    tapButton(grid->outlets().backButton);
    advance(kTransitionDuration);
    EXPECT_EQ(top<KVAssetsGroupViewController>(), groups);
    EXPECT_TRUE(hasRecord("file_details_click_back_groups"));
}

// Marks: a tap marks, a second unmarks; an index past the records does nothing; marks left behind are
// gone on the next visit; Upload sends the marked items in grid order and clears them.
TEST_F(PhotoPicker, MarksAndUpload) {
    addPictures(4);
    auto groups = openGroups(1);
    ASSERT_TRUE(groups);
    auto grid = openGroup(groups, 0);
    ASSERT_TRUE(grid);
    tapItem(grid, 1);
    EXPECT_FALSE(cellAt(grid, 1)->checkmark()->isHidden());
    EXPECT_FALSE(cellAt(grid, 1)->translucentView()->isHidden());
    EXPECT_TRUE(grid->outlets().uploadButton.lock()->isEnabled());
    tapItem(grid, 1);
    EXPECT_EQ(grid->selectedCount(), 0);
    EXPECT_TRUE(cellAt(grid, 1)->checkmark()->isHidden());
    EXPECT_FALSE(grid->outlets().uploadButton.lock()->isEnabled());
    grid->didTapOnCellAtIndexPath({0, 4});
    grid->didTapOnCellAtIndexPath({0, -1});
    EXPECT_EQ(grid->selectedCount(), 0);

    // Marked and left with back: unmarked on the next visit.
    tapItem(grid, 0);
    tapButton(grid->outlets().backButton);
    advance(kTransitionDuration);
    grid = openGroup(groups, 0);
    ASSERT_TRUE(grid);
    EXPECT_FALSE(grid->detailInfos()->at(0)->isSelected());
    EXPECT_TRUE(cellAt(grid, 0)->checkmark()->isHidden());

    for (long item : {3, 0, 2}) tapItem(grid, item);
    tapButton(grid->outlets().uploadButton);
    advance(kTransitionDuration);
    ASSERT_TRUE(top<KVUploadViewController>());
    const auto sent = app->sendList();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]->fileName(), "IMG_0001.JPG");
    EXPECT_EQ(sent[1]->fileName(), "IMG_0003.JPG");
    EXPECT_EQ(sent[2]->fileName(), "IMG_0004.JPG");
    for (const auto& info : sent) EXPECT_TRUE(info->isFromCamera());
    EXPECT_EQ(grid->selectedCount(), 0);
    EXPECT_FALSE(grid->outlets().uploadButton.lock()->isEnabled());
    for (const auto& info : *grid->detailInfos()) EXPECT_FALSE(info->isSelected());
    EXPECT_TRUE(hasRecord("file_details_click_upload"));
}

// Upload hands the marked pictures over without reading one of them: each record's thumbnail is made
// later, off the main thread, when the upload list first shows its row (reading them all, Upload would
// hold the screen for seconds with 40 large photos).
TEST_F(PhotoPicker, UploadMakesNoThumbnailOnTheMainThread) {
    addPictures(12);
    auto groups = openGroups(1);
    ASSERT_TRUE(groups);
    auto grid = openGroup(groups, 0);
    ASSERT_TRUE(grid);
    for (long item = 0; item < 12; ++item) tapItem(grid, item);
    ASSERT_EQ(grid->selectedCount(), 12);
    const auto marked = *grid->detailInfos();
    tapButton(grid->outlets().uploadButton);
    const auto sent = app->sendList();
    ASSERT_EQ(sent.size(), 12u);
    for (const auto& info : marked) EXPECT_FALSE(info->thumbnailIfMade()) << info->fileName();
    for (const auto& info : sent) EXPECT_FALSE(info->isThumbnailDecoded()) << info->fileName();

    advance(kTransitionDuration);
    auto uploads = top<KVUploadViewController>();
    ASSERT_TRUE(uploads);
    window->layoutPass();
    const auto placeholder = platform::graphics::Image::named("thumbnail_placeholder.png");
    const auto rows = uploads->outlets().tableView->visibleCells();
    ASSERT_GT(rows.size(), 3u);
    EXPECT_TRUE(waitFor([&] {
        for (const auto& row : rows) {
            auto cell = std::dynamic_pointer_cast<KVUploadFileCell>(row);
            if (!cell || cell->thumbnail()->image() == placeholder) return false;
        }
        return true;
    }));
}

// The library changes while the grid shows marked items: on becoming active the grid shows fresh, unmarked
// records, the count and Upload stay as they were, and an Upload then sends nothing but still opens the
// list. When the group is gone altogether, the grid is empty.
TEST_F(PhotoPicker, ALibraryChangeReloadsTheGrid) {
    addPictures(2);
    addFile("clip.mp4", videoClip());
    auto groups = openGroups(2);
    ASSERT_TRUE(groups);
    auto grid = openGroup(groups, 0);
    ASSERT_TRUE(grid);
    tapItem(grid, 0);
    const auto before = grid->detailInfos()->at(0);

    addPictures(3);
    app->assetsHelper->setAssetLibraryChanged(true);
    app->center.post(platform::system::kApplicationDidBecomeActiveNotification);
    ASSERT_TRUE(waitFor([&] { return grid->detailInfos() && grid->detailInfos()->size() == 3; }));
    EXPECT_NE(grid->detailInfos()->at(0), before);
    EXPECT_FALSE(grid->detailInfos()->at(0)->isSelected());
    EXPECT_EQ(grid->selectedCount(), 1);
    EXPECT_TRUE(grid->outlets().uploadButton.lock()->isEnabled());
    advance(1);
    tapButton(grid->outlets().uploadButton);
    advance(kTransitionDuration);
    EXPECT_TRUE(top<KVUploadViewController>());
    EXPECT_TRUE(app->sendList().empty());
    backTo(groups);

    // The video group goes with its last video.
    auto videos = openGroup(groups, 1);
    ASSERT_TRUE(videos);
    std::filesystem::remove(pictures() / "clip.mp4");
    app->assetsHelper->setAssetLibraryChanged(true);
    app->center.post(platform::system::kApplicationDidBecomeActiveNotification);
    ASSERT_TRUE(waitFor([&] { return !videos->detailInfos(); }));
    EXPECT_EQ(videos->outlets().detailAssetsCollectionView->numberOfItems(), 0);
}

// Without access to the photos the list stays empty and says why for 2.5 s.
TEST_F(PhotoPicker, WithoutPhotoAccessTheListSaysWhy) {
    addPictures(1);
    app->library->setAccessDenied(platform::photos::PhotoLibraryAccessUserDeniedError);
    nav->naviToUploadingView();
    advance(kTransitionDuration);
    auto groups = top<KVAssetsGroupViewController>();
    ASSERT_TRUE(groups);
    ASSERT_TRUE(waitFor([&] { return noticeText(groups->view()) == localized("kv_global_album_access_denied"); }));
    EXPECT_FALSE(groups->localGroupInfos());
    EXPECT_EQ(groups->outlets().tableView->numberOfRows(0), 0);
    // The notice may have come during the push, up to a transition before the wait ended.
    advance(KVAssetsGroupNoticeDuration - kTransitionDuration - 0.1);
    EXPECT_EQ(noticeText(groups->view()), localized("kv_global_album_access_denied"));
    advance(1);
    EXPECT_EQ(noticeText(groups->view()), "");
}

// A library of 10,000 pictures: the grid opens and scrolls to its middle reading only the pictures of the
// cells it shows, at their size; nothing was read to list the library.
TEST_F(PhotoPicker, TenThousandPicturesOpenAndScrollWithoutReadingThemAll) {
    constexpr int kCount = 10000;
    const auto bytes = pictureJPEG(1.0, 320, 240);
    std::filesystem::create_directories(pictures());
    for (int i = 0; i < kCount; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%05d.JPG", i);
        transfertest::writeBytes(pictures() / name, bytes);
    }
    // The library is there when the app starts. Written under a running app, its files are announced as a
    // change by the library's watcher, which on a loaded machine can come after the group list has read
    // them: the grid then reads the whole library again and makes its pictures anew.
    restartApp();
    // Listing 10,000 files in a sanitized build on a loaded machine takes long; the wait is not under test.
    auto groups = openGroups(1, 10 * transfertest::kWait);
    ASSERT_TRUE(groups);
    auto grid = openGroup(groups, 0);
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->detailInfos()->size(), static_cast<size_t>(kCount));
    const auto& view = grid->outlets().detailAssetsCollectionView;
    const size_t onScreen = view->visibleCells().size();
    ASSERT_GT(onScreen, 10u);
    ASSERT_TRUE(waitFor([&] { return visiblePicturesShown(grid); }));
    EXPECT_LE(grid->thumbnailLoader()->picturesMade(), onScreen);

    // The middle of the library.
    const auto middle = view->rectForItem({0, kCount / 2});
    view->setContentOffset({0, middle.minY()});
    window->layoutPass();
    ASSERT_TRUE(waitFor([&] { return visiblePicturesShown(grid); }));
    EXPECT_LE(grid->thumbnailLoader()->picturesMade(), 3 * onScreen);
    // At the cells' size in pixels.
    auto cell = std::dynamic_pointer_cast<KVAssetsDetailCell>(view->visibleCells().front());
    EXPECT_EQ(cell->thumbnail()->image()->width(), grid->thumbnailLoader()->side());
    // Listing made no thumbnail of its own.
    size_t made = 0;
    for (const auto& info : *grid->detailInfos()) made += info->thumbnailIfMade() != nullptr;
    EXPECT_EQ(made, 0u);
}

TEST_F(PhotoPicker, Renders) {
    addFile("clip.mp4", videoClip());
    addPictures(12);
    auto groups = openGroups(2);
    ASSERT_TRUE(groups);
    auto picture = window->render(2);
    ASSERT_TRUE(picture.writePNG(kvtest::renderPath("photo-groups")));
    // Each group's name and count whole; the posters show the newest photo (its sun, the 640 × 480 photo
    // filling the 72-point square: at 55, 22) and the clip's first picture (its yellow bottom-right quarter).
    for (long row = 0; row < 2; ++row) {
        const auto cell = std::dynamic_pointer_cast<KVAssetsGroupCell>(groups->outlets().tableView->cellForRow({0, row}));
        ASSERT_TRUE(cell);
        EXPECT_TRUE(kvtest::showsWholeText(*cell->fileName()));
        EXPECT_TRUE(kvtest::showsWholeText(*cell->fileCreationDate()));
    }
    auto posterOrigin = [&](long row) {
        const auto cell = std::dynamic_pointer_cast<KVAssetsGroupCell>(groups->outlets().tableView->cellForRow({0, row}));
        return kvtest::frameInWindow(*cell->thumbnail()).origin;
    };
    EXPECT_TRUE(kvtest::showsColour(picture, posterOrigin(0) + Point{0.7 * 96 - 12, 0.3 * 72},
                                    platform::graphics::Color(1.0, 0.85, 0.35), 24));
    const auto yellow = kvtest::StreamGenerator::quadrantColour(3);
    EXPECT_TRUE(kvtest::showsColour(picture, posterOrigin(1) + Point{54, 54},
                                    platform::graphics::Color::rgb255(yellow.r, yellow.g, yellow.b), 40));

    auto grid = openGroup(groups, 0);
    ASSERT_TRUE(grid);
    ASSERT_TRUE(waitFor([&] { return visiblePicturesShown(grid); }));
    tapItem(grid, 1);
    tapItem(grid, 4);
    picture = window->render(2);
    ASSERT_TRUE(picture.writePNG(kvtest::renderPath("photo-grid")));
    // A marked item's checkmark is in the accent colour (above its tick); its picture is veiled, an
    // unmarked one's is not.
    const auto mark = cellAt(grid, 1)->checkmark();
    const auto markCenter = mark->convertPointTo(mark->bounds().center(), nullptr);
    const auto px = picture.straightPixel(static_cast<int>(markCenter.x * 2), static_cast<int>(markCenter.y * 2) - 10);
    EXPECT_LT(px[0], 40);
    EXPECT_GT(px[2], 200);
    const auto brightness = [&](long item) {
        const auto cell = cellAt(grid, item);
        const auto at = cell->convertPointTo({4, 4}, nullptr);
        const auto p = picture.straightPixel(static_cast<int>(at.x * 2), static_cast<int>(at.y * 2));
        return p[0] + p[1] + p[2];
    };
    EXPECT_LT(brightness(1), brightness(8));  // the same picture (every seventh repeats its hue), veiled
}
