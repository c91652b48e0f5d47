#include <gtest/gtest.h>

#include <regex>

#include "FilesTestSupport.h"
#include "screens/files/KVAssetsDetailCell.h"
#include "screens/files/KVAssetsGroupCell.h"
#include "screens/files/KVUploadFileCell.h"
#include "support/RenderPath.h"

using namespace filestest;
using Answer = kvtest::FakeDisplayTransfer::Answer;
using UploadAnswer = kvtest::FakeDisplayTransfer::UploadAnswer;
using nlohmann::json;

namespace {

class UploadFlow : public FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        addFile("IMG_0001.JPG", pictureJPEG(0.3));
        // Larger than what the sockets buffer between the two sides, so that a display that stops reading
        // holds it half-way (a decoder stops at the picture's end and ignores the rest).
        auto large = pictureJPEG(2.0);
        const auto padding = transfertest::patternBytes(8 << 20);
        large.insert(large.end(), padding.begin(), padding.end());
        addFile("IMG_0002.JPG", large);
        addFile("IMG_0003.JPG", pictureJPEG(4.0));
        addFile("clip.mp4", videoClip());
    }

    // Marks the items of the group's grid and presses Upload; the upload list as it shows.
    std::shared_ptr<KVUploadViewController> send(long groupRow, const std::vector<long>& items) {
        auto list = top<KVAssetsGroupViewController>();
        if (list) {
            // Back on the groups: the list asks the library again under its spinner.
            EXPECT_TRUE(waitFor([&] { return noticeText(list->view()).empty() || !list->view()->window(); }));
            platform::foundation::RunLoop::main().drain();
            advance(1);
        } else {
            list = openGroups(2);
        }
        auto grid = openGroup(list, groupRow);
        if (!grid) return nullptr;
        for (long item : items) tapItem(grid, item);
        EXPECT_EQ(grid->selectedCount(), static_cast<int64_t>(items.size()));
        tapButton(grid->outlets().uploadButton);
        advance(kTransitionDuration);
        auto uploads = top<KVUploadViewController>();
        if (uploads) window->layoutPass();
        return uploads;
    }
    // Back from the upload list and the grid to the groups.
    void backToGroups() {
        while (!top<KVAssetsGroupViewController>() && nav->viewControllers().size() > 1) {
            nav->popViewController(false);
        }
    }
    std::string tips(const std::shared_ptr<KVUploadViewController>& uploads, size_t row) {
        auto cell = uploads->cellAtRow(row);
        return cell ? cell->tipsLabel()->text() : "(no cell)";
    }
    bool allFinished() {
        for (const auto& info : app->sendList())
            if (info->fileState() != KVFileStateFinished) return false;
        return true;
    }
};

}  // namespace

// Two photos from the camera roll and a video from the video group go to the display; the upload list
// shows each row's progress and ends with every file sent, byte for byte.
TEST_F(UploadFlow, PickTwoPhotosAndAVideoAndSendThem) {
    auto groups = openGroups(2);
    ASSERT_TRUE(groups);
    const auto& found = *groups->localGroupInfos();
    EXPECT_EQ(found[0]->groupName, localized("filetransmit_cameraroll_name"));
    EXPECT_EQ(found[0]->numberOfFileInfos(), 3u);
    EXPECT_EQ(found[1]->groupName, localized("filetransmit_video_name"));
    auto firstRow = std::dynamic_pointer_cast<KVAssetsGroupCell>(groups->outlets().tableView->cellForRow({0, 0}));
    ASSERT_TRUE(firstRow);
    EXPECT_EQ(firstRow->fileCreationDate()->text(), "3");

    // The display holds the second photo half-way, so that its progress can be watched.
    transfer->setUploadScript([](const json& request) {
        UploadAnswer answer;
        if (request.value("filename", "") == "IMG_0002.JPG") answer.pauseAfter = 1 << 20;
        return answer;
    });
    auto uploads = send(0, {0, 1});
    ASSERT_TRUE(uploads);
    ASSERT_EQ(uploads->uploadInfos().size(), 2u);
    EXPECT_EQ(uploads->uploadInfos()[0]->fileName(), "IMG_0001.JPG");
    EXPECT_EQ(uploads->uploadInfos()[1]->fileName(), "IMG_0002.JPG");
    EXPECT_TRUE(uploads->uploadInfos()[0]->isFromCamera());

    ASSERT_TRUE(waitFor([&] { return tips(uploads, 0) == localized("filetransmit_finish_tips"); }));
    EXPECT_TRUE(uploads->cellAtRow(0)->controlButton()->isHidden());
    const std::regex sending("Sending [0-9]+%");
    ASSERT_TRUE(waitFor([&] { return std::regex_match(tips(uploads, 1), sending) && tips(uploads, 1) != "Sending 0%"; }))
        << tips(uploads, 1);
    EXPECT_GT(uploads->cellAtRow(1)->uploadProgressView()->progress(), 0.0);
    EXPECT_FALSE(uploads->cellAtRow(1)->controlButton()->isHidden());
    ASSERT_TRUE(window->render(2).writePNG(kvtest::renderPath("upload-list")));
    transfer->releaseUploads();
    ASSERT_TRUE(waitFor([&] { return tips(uploads, 1) == localized("filetransmit_finish_tips"); }));

    // The video, from its own group: the list shows all three.
    backToGroups();
    uploads = send(1, {0});
    ASSERT_TRUE(uploads);
    ASSERT_EQ(uploads->uploadInfos().size(), 3u);
    EXPECT_FALSE(uploads->uploadInfos()[2]->isFromCamera());
    ASSERT_TRUE(waitFor([&] { return allFinished() && tips(uploads, 2) == localized("filetransmit_finish_tips"); }));

    ASSERT_EQ(transfer->uploadRequests().size(), 3u);
    for (const auto& info : app->sendList()) {
        auto upload = transfer->waitForUploadEnd(info->transmitID());
        ASSERT_TRUE(upload) << info->fileName();
        EXPECT_TRUE(upload->complete) << info->fileName();
        EXPECT_EQ(upload->bytes, transfertest::readBytes(pictures() / info->fileName())) << info->fileName();
    }
}
