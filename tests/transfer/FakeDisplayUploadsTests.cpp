#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/FakeDisplay.h"
#include "support/FakeDisplayTransfer.h"
#include "transfer/KVFileRequestOperation.h"
#include "transfer/TransferTestSupport.h"

using namespace transfertest;
using nlohmann::json;

namespace {

// Opens a data connection to the display's port and writes the frame of `header` and then `bytes`.
bool sendOnDataConnection(uint16_t port, const json& header, const std::vector<uint8_t>& bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string text = header.dump();
    auto out = KVFileRequestOperation::frameForHeader(Bytes(text.begin(), text.end()));
    out.insert(out.end(), bytes.begin(), bytes.end());
    bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    for (size_t done = 0; ok && done < out.size();) {
        const ssize_t n = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    if (fd >= 0) ::close(fd);
    return ok;
}

}  // namespace

// A file sent again under its transmit id while the connection of the display's first answer had not been
// read yet: that late connection of the earlier attempt fills the earlier upload, and the new attempt's
// connection the new one, whichever the display reads first. (On one shared port the header's transmit id
// cannot tell the two apart: the late connection of a paused and started upload would take the new
// upload, and the display's file would end as the paused attempt's first bytes.)
TEST(FakeDisplayUploads, ALateConnectionOfAnEarlierAnswerUnderTheSameIdFillsTheEarlierUpload) {
    kvtest::FakeDisplay display;
    kvtest::FakeDisplay app;  // stands for the app: takes the display's answers
    ASSERT_TRUE(display.start());
    ASSERT_TRUE(app.start());
    kvtest::FakeDisplayTransfer transfer(display, {"127.0.0.1", app.udpPort(), app.tcpPort()});

    const auto file = patternBytes(300 * 1024);
    const std::string transmitID = "SENT-AGAIN";
    const json request = {{"act", 5},
                          {"cmd", 1},
                          {"filename", "IMG_0002.JPG"},
                          {"filesize", file.size()},
                          {"deviceUUID", "PHONE"},
                          {"transmitID", transmitID}};
    std::vector<uint16_t> ports;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        ASSERT_TRUE(app.sendTcp(kvtest::FakeDisplay::jsonEnvelope(request), display.bindAddress(),
                                display.tcpPort()));
        auto answer = app.waitForMessage([](const auto& message) { return message.isJson(5, 2); }, kWait,
                                         static_cast<size_t>(attempt - 1));
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->json->value("resulttype", 0), 1);
        ports.push_back(static_cast<uint16_t>(answer->json->value("listeningport", 0)));
    }

    // The first attempt's connection comes now, after the second answer, and ends early (it was paused).
    json header = request;  // the data connection's header is the request without "act"
    header.erase("act");
    ASSERT_TRUE(
        sendOnDataConnection(ports[0], header, std::vector<uint8_t>(file.begin(), file.begin() + 65536)));
    ASSERT_TRUE(runUntil([&] {
        const auto uploads = transfer.uploads();
        return std::any_of(uploads.begin(), uploads.end(), [](const auto& upload) { return upload.ended; });
    }));
    // The second attempt sends the whole file.
    ASSERT_TRUE(sendOnDataConnection(ports[1], header, file));
    ASSERT_TRUE(runUntil([&] {
        const auto uploads = transfer.uploads();
        return uploads.size() == 2 && uploads[0].ended && uploads[1].ended;
    }));
    const auto uploads = transfer.uploads();
    EXPECT_FALSE(uploads[0].complete);
    EXPECT_EQ(uploads[0].received, 65536u);
    EXPECT_TRUE(uploads[1].complete);
    EXPECT_EQ(uploads[1].bytes, file);
}
