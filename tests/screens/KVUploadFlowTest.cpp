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
        return sendChosen(groupRow, [&](const std::vector<KVLocalFileInfoPtr>&) { return items; });
    }
    // The same, for the items of these names.
    std::shared_ptr<KVUploadViewController> sendNamed(long groupRow, const std::vector<std::string>& names) {
        return sendChosen(groupRow, [&](const std::vector<KVLocalFileInfoPtr>& records) {
            std::vector<long> items;
            for (const auto& name : names)
                for (size_t i = 0; i < records.size(); ++i)
                    if (records[i]->fileName() == name) items.push_back(static_cast<long>(i));
            return items;
        });
    }
    std::shared_ptr<KVUploadViewController> sendChosen(
        long groupRow, const std::function<std::vector<long>(const std::vector<KVLocalFileInfoPtr>&)>& choose) {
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
        if (!grid || !grid->detailInfos()) return nullptr;
        const auto items = choose(*grid->detailInfos());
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

// The control of a row: a requesting row is cancelled, a transmitting one paused; either starts again
// under its own transmit id, and goes through.
TEST_F(UploadFlow, PauseAndStartAgain) {
    transfer->setUploadScript([](const json&) {
        UploadAnswer answer;
        answer.answer = Answer::silent;
        return answer;
    });
    auto uploads = send(0, {1});
    ASSERT_TRUE(uploads);
    const auto info = uploads->uploadInfos().at(0);
    ASSERT_TRUE(waitFor([&] { return transfer->uploadRequests().size() == 1; }));
    EXPECT_EQ(info->fileState(), KVFileStateRequesting);
    EXPECT_EQ(tips(uploads, 0), "Sending 0%");
    EXPECT_EQ(uploads->cellAtRow(0)->controlButton()->currentImage(), platform::graphics::Image::named("pause.png"));

    // Requesting: cancelled.
    tapButton(uploads->cellAtRow(0)->controlButton());
    EXPECT_EQ(info->fileState(), KVFileStateFailed);
    EXPECT_EQ(tips(uploads, 0), localized("filetransmit_pause_tips"));
    EXPECT_EQ(uploads->cellAtRow(0)->controlButton()->currentImage(), platform::graphics::Image::named("start.png"));

    // Started again, and held half-way by the display: paused while it transmits.
    transfer->setUploadScript([](const json&) {
        UploadAnswer answer;
        answer.pauseAfter = 1 << 20;
        return answer;
    });
    const std::string transmitID = info->transmitID();
    tapButton(uploads->cellAtRow(0)->controlButton());
    ASSERT_TRUE(waitFor([&] { return info->fileState() == KVFileStateTransmitting && info->transmitProgress() > 0; }));
    ASSERT_TRUE(waitFor([&] { return tips(uploads, 0) != "Sending 0%"; }));
    tapButton(uploads->cellAtRow(0)->controlButton());
    EXPECT_EQ(info->fileState(), KVFileStateFailed);
    EXPECT_EQ(tips(uploads, 0), localized("filetransmit_pause_tips"));

    // And once more: this time the display takes it all.
    transfer->releaseUploads();
    transfer->setUploadScript({});
    tapButton(uploads->cellAtRow(0)->controlButton());
    ASSERT_TRUE(waitFor([&] { return tips(uploads, 0) == localized("filetransmit_finish_tips"); }));
    const auto requests = transfer->uploadRequests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) EXPECT_EQ(request.value("transmitID", ""), transmitID);
    // The last of the three is the one that went through.
    ASSERT_TRUE(waitFor([&] {
        const auto uploads = transfer->uploads();
        return uploads.size() == 2 && uploads.back().ended;
    }));
    EXPECT_EQ(transfer->uploads().back().bytes, transfertest::readBytes(pictures() / "IMG_0002.JPG"));
}

// Files sent can be opened and deleted on the display: one by the long-press menu, several by their marks;
// rows go when the display confirms, a refused delete keeps its row and says so; Clear deletes the rest.
TEST_F(UploadFlow, OpenAndDeleteOnTheDisplayThenClear) {
    auto uploads = send(0, {0, 1, 2});
    ASSERT_TRUE(uploads);
    ASSERT_TRUE(waitFor([&] { return allFinished(); }));
    platform::foundation::RunLoop::main().drain();
    const auto table = uploads->outlets().tableView;
    auto rowCenter = [&](long row) {
        const auto rect = table->convertRectTo(table->rectForRow({0, row}), nullptr);
        return Point{rect.midX() - 200, rect.midY()};
    };
    auto menu = platform::ui::PopupMenu::shared();

    // A press shorter than a second shows nothing; a long one the finished row's menu: delete and open.
    input->down(1, rowCenter(0));
    input->wait(0.9);
    input->up(1, rowCenter(0));
    EXPECT_FALSE(menu->isVisible());
    input->tap(rowCenter(0));  // the short press marked it: unmark
    EXPECT_EQ(uploads->selectedCount(), 0u);
    input->down(1, rowCenter(0));
    input->wait(KVUploadLongPressDuration + 0.1);
    input->up(1, rowCenter(0));
    ASSERT_TRUE(menu->isVisible());
    ASSERT_EQ(menu->items().size(), 2u);
    EXPECT_EQ(menu->items()[1].title, localized("filetransmit_menuitem_openfile"));
    menu->tapItem(1);
    auto operations = transfer->waitForOperations(1);
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].value("operationtype", 0), 1);
    EXPECT_EQ(operations[0].value("filename", ""), "IMG_0001.JPG");
    EXPECT_EQ(operations[0].value("operationoption", -1), 1);

    // Two marked rows deleted; the display answers once the rows show it, and refuses the second.
    transfer->setOperationScript([](const json& request) -> std::optional<int64_t> {
        return request.value("operationtype", 0) == 2 ? std::nullopt : std::optional<int64_t>(0);
    });
    input->tap(rowCenter(1));
    input->tap(rowCenter(2));
    EXPECT_EQ(uploads->selectedCount(), 2u);
    EXPECT_TRUE(uploads->outlets().deleteFileButton.lock()->isEnabled());
    tapButton(uploads->outlets().deleteFileButton);
    EXPECT_EQ(tips(uploads, 1), localized("filetransmit_deleting_tips"));
    EXPECT_EQ(tips(uploads, 2), localized("filetransmit_deleting_tips"));
    EXPECT_EQ(uploads->selectedCount(), 0u);
    EXPECT_FALSE(uploads->outlets().deleteFileButton.lock()->isEnabled());
    EXPECT_FALSE(uploads->outlets().openFileButton.lock()->isEnabled());
    ASSERT_EQ(transfer->waitForOperations(3).size(), 3u);
    const struct {
        const char* name;
        int64_t result;
    } answers[] = {{"IMG_0002.JPG", 0}, {"IMG_0003.JPG", -32}};
    for (const auto& answer : answers) {
        ASSERT_TRUE(transfer->sendJson({{"act", 5}, {"cmd", 8}, {"filename", answer.name}, {"operationtype", 2},
                                        {"operationresult", answer.result}}));
    }
    ASSERT_TRUE(waitFor([&] { return uploads->uploadInfos().size() == 2; }));
    advance(platform::ui::TableView::kRowAnimationDuration);
    ASSERT_TRUE(waitFor([&] { return noticeText(uploads->view()) == localized("filetransmit_delfile_fail"); }));
    advance(KVUploadNoticeDuration + 1);
    EXPECT_EQ(uploads->uploadInfos()[1]->fileName(), "IMG_0003.JPG");
    EXPECT_EQ(tips(uploads, 1), localized("filetransmit_finish_tips"));

    // Clear: every row shows it is being deleted until the display answers (it still holds its answers).
    const size_t before = transfer->operations().size();
    tapButton(uploads->outlets().clearButton);
    ASSERT_TRUE(waitFor([&] { return tips(uploads, 0) == localized("filetransmit_deleting_tips") &&
                                     tips(uploads, 1) == localized("filetransmit_deleting_tips"); }));
    ASSERT_EQ(transfer->waitForOperations(before + 2).size(), before + 2);
    for (const auto& info : uploads->uploadInfos()) {
        ASSERT_TRUE(transfer->sendJson({{"act", 5}, {"cmd", 8}, {"filename", info->fileName()}, {"operationtype", 2},
                                        {"operationresult", 0}}));
    }
    ASSERT_TRUE(waitFor([&] { return uploads->uploadInfos().empty(); }));
    advance(platform::ui::TableView::kRowAnimationDuration);
    EXPECT_EQ(uploads->outlets().tableView->numberOfRows(0), 0);
    EXPECT_TRUE(app->sendList().empty());
}

// The unfinished uploads are stored when the app goes to the background, and the list comes back after a
// restart, paused; started again, they go through.
TEST_F(UploadFlow, TheListIsRestoredAfterARestart) {
    transfer->setUploadScript([](const json& request) {
        UploadAnswer answer;
        if (request.value("filename", "") == "IMG_0002.JPG") answer.pauseAfter = 1 << 20;
        return answer;
    });
    auto uploads = send(0, {0, 1});
    ASSERT_TRUE(uploads);
    ASSERT_TRUE(waitFor([&] { return uploads->uploadInfos()[0]->fileState() == KVFileStateFinished &&
                                     uploads->uploadInfos()[1]->transmitProgress() > 0; }));
    // Stored as failed (the running photo upload itself goes on until the app stops).
    app->engine->didEnterBackground();
    app->sendList();  // the store's block has run
    uploads.reset();

    restartApp();
    ASSERT_TRUE(waitFor([&] { return app->sendList().size() == 1; }));
    nav->pushViewController(board.instantiate("KVUploadViewController"), false);
    uploads = top<KVUploadViewController>();
    ASSERT_TRUE(uploads);
    window->layoutPass();
    ASSERT_EQ(uploads->uploadInfos().size(), 1u);
    EXPECT_EQ(uploads->uploadInfos()[0]->fileName(), "IMG_0002.JPG");
    EXPECT_EQ(tips(uploads, 0), localized("filetransmit_pause_tips"));
    EXPECT_GT(uploads->cellAtRow(0)->uploadProgressView()->progress(), 0.0);
    EXPECT_TRUE(uploads->cellAtRow(0)->thumbnail()->image());

    transfer->setUploadScript({});
    tapButton(uploads->cellAtRow(0)->controlButton());
    ASSERT_TRUE(waitFor([&] { return tips(uploads, 0) == localized("filetransmit_finish_tips"); }));
}

// Rows follow their records, not positions in the engine's list: a second record of the same file (it was
// rewritten with another size after the first was sent) shows its own progress in its own row, and a
// long-pressed row's menu acts on the record pressed even when rows above it went in the meantime.
TEST_F(UploadFlow, RowsFollowTheirRecords) {
    auto uploads = send(0, {0, 2});
    ASSERT_TRUE(uploads);
    ASSERT_TRUE(waitFor([&] { return allFinished(); }));
    nav->popViewController(false);

    // The same item, larger now: a new record behind the first, with the same path.
    auto first = app->sendList().at(0);
    auto rewritten = pictureJPEG(0.3);
    const auto padding = transfertest::patternBytes(8 << 20);
    rewritten.insert(rewritten.end(), padding.begin(), padding.end());
    {
        std::ofstream out(pictures() / "IMG_0001.JPG", std::ios::binary | std::ios::in | std::ios::out);
        out.write(reinterpret_cast<const char*>(rewritten.data()), static_cast<std::streamsize>(rewritten.size()));
    }
    auto item = app->localFile("IMG_0001.JPG");
    ASSERT_TRUE(item);
    ASSERT_EQ(item->filePath(), first->filePath());
    transfer->setUploadScript([](const json&) {
        UploadAnswer answer;
        answer.pauseAfter = 1 << 20;
        return answer;
    });
    auto second = app->engine->sendFile(item, true);
    ASSERT_NE(second, first);
    nav->pushViewController(board.instantiate("KVUploadViewController"), false);
    uploads = top<KVUploadViewController>();
    window->layoutPass();
    ASSERT_EQ(uploads->uploadInfos().size(), 3u);
    ASSERT_EQ(uploads->uploadInfos()[2], second);
    ASSERT_TRUE(waitFor([&] { return tips(uploads, 2) != "Sending 0%" && tips(uploads, 2).rfind("Sending", 0) == 0; }))
        << tips(uploads, 2);
    EXPECT_EQ(tips(uploads, 0), localized("filetransmit_finish_tips"));

    // Long press on IMG_0003's row; the first row goes before the menu is used.
    const auto table = uploads->outlets().tableView;
    const auto rect = table->convertRectTo(table->rectForRow({0, 1}), nullptr);
    input->down(1, {rect.midX() - 200, rect.midY()});
    input->wait(KVUploadLongPressDuration + 0.1);
    input->up(1, {rect.midX() - 200, rect.midY()});
    auto menu = platform::ui::PopupMenu::shared();
    ASSERT_TRUE(menu->isVisible());
    EXPECT_EQ(uploads->longPressSelectedRow(), 1u);
    app->engine->removeRemoteInfoWithTransmitFileInfo(first);
    ASSERT_TRUE(waitFor([&] { return uploads->uploadInfos().size() == 2; }));
    advance(platform::ui::TableView::kRowAnimationDuration);
    const size_t before = transfer->operations().size();
    menu->tapItem(1);  // open
    const auto operations = transfer->waitForOperations(before + 1);
    ASSERT_EQ(operations.size(), before + 1);
    EXPECT_EQ(operations.back().value("filename", ""), "IMG_0003.JPG");
    EXPECT_EQ(operations.back().value("operationtype", 0), 1);
    EXPECT_EQ(uploads->longPressSelectedRow(), 0u);
    transfer->releaseUploads();
}

// A picture deleted, or rewritten, while it is being sent fails its row with the notice that names it.
TEST_F(UploadFlow, APictureDeletedOrChangedWhileItUploadsFailsItsRow) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> change;
    };
    const Case cases[] = {
        {"deleted", [](const std::filesystem::path& path) { std::filesystem::remove(path); }},
        {"rewritten", [](const std::filesystem::path& path) {
             std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
             out.write("changed", 7);
         }},
    };
    transfer->setUploadScript([](const json&) {
        UploadAnswer answer;
        answer.pauseAfter = 1 << 20;
        return answer;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto large = pictureJPEG(2.0);
        const auto padding = transfertest::patternBytes(8 << 20);
        large.insert(large.end(), padding.begin(), padding.end());
        addFile("IMG_0002.JPG", large);
        app->assetsHelper->setAssetLibraryChanged(true);
        backToGroups();
        auto uploads = sendNamed(0, {"IMG_0002.JPG"});
        ASSERT_TRUE(uploads);
        const auto info = uploads->uploadInfos().back();
        ASSERT_EQ(info->fileName(), "IMG_0002.JPG");
        ASSERT_TRUE(waitFor([&] { return info->transmitProgress() > 0; }));
        c.change(pictures() / "IMG_0002.JPG");
        transfer->releaseUploads();
        const size_t row = uploads->uploadInfos().size() - 1;
        ASSERT_TRUE(waitFor([&] { return noticeText(uploads->view()) == "Could not send IMG_0002.JPG."; }));
        EXPECT_EQ(info->fileState(), KVFileStateFailed);
        EXPECT_EQ(tips(uploads, row), localized("filetransmit_pause_tips"));
        advance(KVUploadNoticeDuration + 1);
    }
}

// A row whose file the display is deleting cannot be started: its control is faded and disabled, a tap on
// it (quick hands, right after the delete) sends nothing, and the engine itself refuses to send the record
// again; the row goes when the display confirms, with no upload behind it.
TEST_F(UploadFlow, ARowBeingDeletedCannotBeStarted) {
    transfer->setUploadScript([](const json&) {
        UploadAnswer answer;
        answer.answer = Answer::silent;
        return answer;
    });
    transfer->setOperationScript([](const json&) { return std::optional<int64_t>(); });  // deletes wait
    auto uploads = send(0, {0});
    ASSERT_TRUE(uploads);
    const auto info = uploads->uploadInfos().at(0);
    ASSERT_TRUE(waitFor([&] { return transfer->uploadRequests().size() == 1; }));
    auto cell = uploads->cellAtRow(0);
    tapButton(cell->controlButton());  // cancelled: the row offers to start it again
    ASSERT_EQ(info->fileState(), KVFileStateFailed);
    ASSERT_EQ(cell->controlButton()->currentImage(), platform::graphics::Image::named("start.png"));

    const auto table = uploads->outlets().tableView;
    const auto rect = table->convertRectTo(table->rectForRow({0, 0}), nullptr);
    input->tap({rect.midX() - 200, rect.midY()});
    tapButton(uploads->outlets().deleteFileButton);
    ASSERT_EQ(tips(uploads, 0), localized("filetransmit_deleting_tips"));
    EXPECT_FALSE(cell->controlButton()->isEnabled());
    EXPECT_LT(cell->controlButton()->alpha(), 1.0);
    ASSERT_TRUE(window->render(2).writePNG(kvtest::renderPath("upload-list-deleting")));
    input->tap(centerOf(*cell->controlButton()));
    uploads->accessoryButtonTappedAtRow(0);  // a tap that was already under way
    app->engine->startSendFileMessage(info, info->transmitID());
    EXPECT_EQ(info->fileState(), KVFileStateFailed);
    EXPECT_TRUE(info->isDeleting());
    EXPECT_EQ(tips(uploads, 0), localized("filetransmit_deleting_tips"));

    ASSERT_EQ(transfer->waitForOperations(1).size(), 1u);
    ASSERT_TRUE(transfer->sendJson({{"act", 5},
                                    {"cmd", 8},
                                    {"filename", "IMG_0001.JPG"},
                                    {"operationtype", 2},
                                    {"operationresult", 0}}));
    ASSERT_TRUE(waitFor([&] { return uploads->uploadInfos().empty(); }));
    EXPECT_TRUE(app->sendList().empty());
    EXPECT_EQ(transfer->uploadRequests().size(), 1u);
}

// Failures share one notice: "open failed" answers for opens this app never asked for show nothing, the
// answer to its own open shows one notice, and failed sends that follow reuse it, with the newest text and
// its full time again; 300 answers never leave 300 notices on the screen.
TEST_F(UploadFlow, FailureNoticesReuseTheNoticeOnScreenAndOnlyAskedOpensAreReported) {
    auto uploads = send(0, {0});
    ASSERT_TRUE(uploads);
    ASSERT_TRUE(waitFor([&] { return allFinished(); }));
    platform::foundation::RunLoop::main().drain();
    auto notices = [&] {
        size_t count = 0;
        for (const auto& view : uploads->view()->subviews())
            if (auto notice = std::dynamic_pointer_cast<platform::ui::Notice>(view);
                notice && notice->isShowing())
                ++count;
        return count;
    };
    const json openFailed = {
        {"act", 5}, {"cmd", 8}, {"filename", "IMG_0001.JPG"}, {"operationtype", 1}, {"operationresult", -1}};

    // Answers to opens nobody here asked for.
    const size_t before = app->receivedCount();
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(transfer->sendJson(openFailed));
    ASSERT_TRUE(waitFor([&] { return app->receivedCount() >= before + 300; }));
    platform::foundation::RunLoop::main().drain();
    EXPECT_EQ(notices(), 0u);

    // The user's own open, refused: one notice.
    transfer->setOperationScript([](const json&) { return std::optional<int64_t>(-1); });
    const auto table = uploads->outlets().tableView;
    const auto rect = table->convertRectTo(table->rectForRow({0, 0}), nullptr);
    input->tap({rect.midX() - 200, rect.midY()});
    tapButton(uploads->outlets().openFileButton);
    ASSERT_TRUE(
        waitFor([&] { return noticeText(uploads->view()) == localized("filetransmit_openfile_fail"); }));
    platform::foundation::RunLoop::main().drain();
    EXPECT_EQ(notices(), 1u);

    // Failed sends while it shows: the same notice, the newest text, its time started again.
    advance(1.0);
    transfer->setUploadScript([](const json&) {
        UploadAnswer answer;
        answer.answer = Answer::refuse;
        return answer;
    });
    for (const char* name : {"IMG_0002.JPG", "IMG_0003.JPG"})
        app->engine->sendFile(app->localFile(name), true);
    ASSERT_TRUE(waitFor([&] { return noticeText(uploads->view()) == "Could not send IMG_0003.JPG."; }));
    platform::foundation::RunLoop::main().drain();
    EXPECT_EQ(notices(), 1u);
    ASSERT_TRUE(window->render(2).writePNG(kvtest::renderPath("upload-list-notice")));
    advance(1.0);  // 2 s after the first failure, 1 s after the last
    EXPECT_EQ(notices(), 1u);
    advance(KVUploadNoticeDuration);
    EXPECT_EQ(notices(), 0u);
}
