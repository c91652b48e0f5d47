// The simulated display's file side against the app's transfer engine on loopback: uploads land in the
// folder with their size and SHA-256 logged, open and delete answer as a display does, and names from the
// app never reach outside the folder.
#include <gtest/gtest.h>

#include "DisplayTestRig.h"
#include "transfer/TransferTestSupport.h"

using namespace displaytest;

namespace {

// Each test gets its own home and upload folder, a fake display, the app's transfer engine
// connected to it, and a simulated display that stores uploads in the folder and logs into
// `lines`.
class DisplayUploadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder exists before the simulated display is handed it.
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(display.start());
        app = std::make_unique<transfertest::TransferApp>(display, home.path());
        auto options = named();
        options.uploadFolder = folder;
        options.log = [this](const std::string& line) { lines.add(line); };
        simulated = std::make_unique<SimulatedDisplay>(display, app->endpoint(), options);
        app->connect();
    }
    void TearDown() override {
        // The app goes first. The fake display is then stopped before the simulated display whose
        // responders it calls is freed.
        app.reset();
        display.stop();
        simulated.reset();
    }
    // Waits for a line that holds `part`.
    bool waitForLine(const std::string& part) {
        // Polls the main run loop, for up to the default ten seconds, until some logged line
        // contains `part`.
        return eventually([&] {
            const auto all = lines.lines();
            return std::any_of(all.begin(), all.end(), [&](auto& line) { return line.find(part) != std::string::npos; });
        });
    }
    KVSendFileInfoPtr send(const std::string& name, const std::vector<uint8_t>& bytes) {
        // Writes the bytes under Pictures in the test home, where the app's localFile finds them
        // by name. A file it cannot find fails the test and yields null.
        transfertest::writeBytes(home.path() / "Pictures" / name, bytes);
        auto item = app->localFile(name);
        EXPECT_TRUE(item);
        return item ? app->engine->sendFile(item, true) : nullptr;
    }

    kvtest::TempHome home;
    const std::filesystem::path folder = home.path() / "display-uploads";
    kvtest::FakeDisplay display;
    std::unique_ptr<transfertest::TransferApp> app;
    std::unique_ptr<SimulatedDisplay> simulated;
    sessiontest::CallLog lines;
};

}  // namespace

TEST_F(DisplayUploadsTest, AnUploadLandsInTheFolderAndIsOpenedAndDeleted) {
    // 300 × 1024 + 7 = 307207 bytes, the size the display's log line must report.
    const auto bytes = transfertest::patternBytes(300 * 1024 + 7);
    auto info = send("IMG_0001.JPG", bytes);
    ASSERT_TRUE(info);
    ASSERT_TRUE(app->recorder->waitFor("success", 1, info));
    // The logged checksum must equal the one taken of the app's source file, and the stored bytes
    // must equal what was sent.
    ASSERT_TRUE(waitForLine("received \"IMG_0001.JPG\": 307207 bytes, sha256 " +
                            kvdisplay::DisplayUploads::sha256Of(home.path() / "Pictures" / "IMG_0001.JPG")));
    EXPECT_EQ(transfertest::readBytes(folder / "IMG_0001.JPG"), bytes);

    // Opening and deleting through the engine each bring one answer of type 1. After the delete,
    // the file is gone from the folder and the app's send list is empty.
    app->engine->openRemoteInfo(info);
    ASSERT_TRUE(app->recorder->waitFor("open", 1));
    EXPECT_EQ(app->recorder->callsOf("open").front().type, 1);
    EXPECT_TRUE(waitForLine("opened \"IMG_0001.JPG\" on the screen"));

    app->engine->removeRemoteInfoWithTransmitFileInfo(info);
    ASSERT_TRUE(app->recorder->waitFor("delete", 1));
    EXPECT_EQ(app->recorder->callsOf("delete").front().type, 1);
    EXPECT_FALSE(std::filesystem::exists(folder / "IMG_0001.JPG"));
    EXPECT_TRUE(app->sendList().empty());
}

// A file gone from the display cannot be opened (type 2); its delete counts as done (result -2).
TEST_F(DisplayUploadsTest, AFileGoneFromTheDisplay) {
    auto info = send("gone.jpg", transfertest::patternBytes(2000));
    ASSERT_TRUE(info);
    ASSERT_TRUE(app->recorder->waitFor("success", 1, info));
    ASSERT_TRUE(waitForLine("received \"gone.jpg\": 2000 bytes"));
    // The file is removed behind the app's back, so the display no longer has it when the app
    // asks.
    std::filesystem::remove(folder / "gone.jpg");
    app->engine->openRemoteInfo(info);
    ASSERT_TRUE(app->recorder->waitFor("open", 1));
    EXPECT_EQ(app->recorder->callsOf("open").front().type, 2);
    app->engine->removeRemoteInfoWithTransmitFileInfo(info);
    ASSERT_TRUE(app->recorder->waitFor("delete", 1));
    EXPECT_EQ(app->recorder->callsOf("delete").front().type, 1);
    // The display still logs that it had nothing to delete.
    EXPECT_TRUE(waitForLine("delete \"gone.jpg\": no such file"));
}

// Only the last part of the name is kept, whether it is split by slash or by backslash. A last
// part that is empty or "..", or a name holding a NUL byte, yields an empty name.
TEST(DisplayUploads, FilesAreNamedByTheLastPartOfTheAppsName) {
    const struct {
        std::string requested, stored;
    } cases[] = {{"IMG_0001.JPG", "IMG_0001.JPG"},
                 {"../../etc/passwd", "passwd"},
                 {"/tmp/x.mp4", "x.mp4"},
                 {"C:\\Users\\a\\b.png", "b.png"},
                 {"..", ""},
                 {"a/..", ""},
                 {"dir/", ""},
                 {"", ""},
                 {std::string("a\0b", 3), ""}};
    for (const auto& c : cases) EXPECT_EQ(kvdisplay::DisplayUploads::storedName(c.requested), c.stored) << c.requested;
    // The checksum of known bytes.
    kvtest::TempHome home;
    transfertest::writeBytes(home.path() / "abc", {'a', 'b', 'c'});
    // These are the standard SHA-256 digest bytes of "abc", written as lowercase hex.
    EXPECT_EQ(kvdisplay::DisplayUploads::sha256Of(home.path() / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
