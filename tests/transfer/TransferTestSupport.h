#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "link/KVLinkConfig.h"
#include "link/KVNodeManager.h"
#include "link/KVProtocolHandler.h"
#include "link/KVTransportService.h"
#include "media/KVAssetsHelper.h"
#include "media/KVFileInfoStore.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/photos/FolderPhotoLibrary.h"
#include "platform/system/Application.h"
#include "support/FakeDisplay.h"
#include "support/FakeDisplayTransfer.h"
#include "support/SessionTestSupport.h"
#include "support/TempHome.h"
#include "transfer/KVCoreDataManager.h"
#include "transfer/KVFileTransmitManager.h"

// The app's transfer engine on loopback against a fake display: a link of the test's own (transport on
// ports of the system's choice, protocol handler, node manager), a photo library in the app home, the
// transfer store in its Documents folder, and the engine.
namespace transfertest {

using namespace std::chrono_literals;
using platform::foundation::RunLoop;

inline constexpr const char* kDisplayUid = "DISPLAY-UID";

// How long a test waits for what must happen: long enough for a loaded machine (a 2-core runner, or the
// suite run with twice as many jobs as cores).
inline constexpr std::chrono::seconds kWait{30};

// Time-outs that a test does not test stay generous, so that a loaded machine cannot trip them: the
// request and delete time-outs keep their 10 s, and a data connection that the display holds back waits
// longer than any test holds it.
inline KVTransferConfig testConfig() {
    KVTransferConfig config;
    config.dataTimeout = 60s;
    // A delete the test leaves unanswered must not time out while a loaded machine runs the test's next
    // steps; the tests of the time-out itself use shortTimeouts().
    config.deleteTimeout = 120s;
    return config;
}

// For the tests of the request and delete time-outs. Where the test also needs an answer to come before
// such a time-out, it gives one of seconds.
inline KVTransferConfig shortTimeouts(std::chrono::duration<double> timeout = 0.5s) {
    KVTransferConfig config = testConfig();
    config.requestTimeout = timeout;
    config.deleteTimeout = timeout;
    return config;
}

inline bool runUntil(const std::function<bool()>& predicate, std::chrono::duration<double> timeout = kWait) {
    return RunLoop::main().runUntil(predicate, timeout);
}

// Bytes that differ from position to position, so that a shifted or repeated chunk shows.
inline std::vector<uint8_t> patternBytes(size_t size, uint32_t seed = 1) {
    std::vector<uint8_t> bytes(size);
    std::mt19937 random(seed);
    for (size_t i = 0; i < size; i += 4) {
        const uint32_t word = random();
        for (size_t k = 0; k < 4 && i + k < size; ++k) bytes[i + k] = static_cast<uint8_t>(word >> (8 * k));
    }
    return bytes;
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The engine's delegate calls, as text lines and records, from any thread.
class RecordingDelegate : public KVFileTransmitDelegate {
public:
    struct Call {
        std::string what;  // "timeout", "requestFail", "transmitFail", "success", "progress", "delete", "open"
        KVTransmitFileInfoPtr info;
        std::optional<std::string> reason;
        int32_t type = 0;
        size_t index = 0;
        std::optional<KVError> error;
    };

    void onRequestTimeout(const KVTransmitFileInfoPtr& info) override { add({"timeout", info}); }
    void onRequestFail(const KVTransmitFileInfoPtr& info, const std::optional<std::string>& reason) override {
        add({"requestFail", info, reason});
    }
    void onTransmitFail(const KVTransmitFileInfoPtr& info, const std::string& reason) override {
        add({"transmitFail", info, reason});
    }
    void onTransmitSuccess(const KVTransmitFileInfoPtr& info) override { add({"success", info}); }
    bool onTransmitProgressUpdatedAtIndex(size_t index) override {
        std::lock_guard lock(mutex_);
        ++progressReports_;
        lastProgressIndex_ = index;
        return true;
    }
    void onDeleteFileResult(int32_t type, size_t index, const std::optional<KVError>& error) override {
        Call call{"delete"};
        call.type = type;
        call.index = index;
        call.error = error;
        add(std::move(call));
    }
    void onOpenFileResult(int32_t type, const std::optional<KVError>& error) override {
        Call call{"open"};
        call.type = type;
        call.error = error;
        add(std::move(call));
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The calls of one kind (for one record, when given).
    std::vector<Call> callsOf(const std::string& what, const KVTransmitFileInfoPtr& info = nullptr) const {
        std::vector<Call> out;
        for (auto& call : calls())
            if (call.what == what && (!info || call.info == info)) out.push_back(call);
        return out;
    }
    // Waits (running the main run loop) for `count` calls of the kind.
    bool waitFor(const std::string& what, size_t count = 1, const KVTransmitFileInfoPtr& info = nullptr,
                 std::chrono::duration<double> timeout = kWait) const {
        return runUntil([&] { return callsOf(what, info).size() >= count; }, timeout);
    }
    size_t progressReports() const {
        std::lock_guard lock(mutex_);
        return progressReports_;
    }
    // Runs after each call is recorded, on the engine's thread that made it, inside that call (so the
    // engine's work after the call waits for it). Null: none.
    void setCallHook(std::function<void(const Call&)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

private:
    void add(Call call) {
        std::function<void(const Call&)> hook;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(call);
            hook = hook_;
        }
        if (hook) hook(call);
    }

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::function<void(const Call&)> hook_;
    size_t progressReports_ = 0;
    size_t lastProgressIndex_ = 0;
};

// The app side: link, photo library, store and engine. The display is not connected until connect().
class TransferApp {
public:
    TransferApp(kvtest::FakeDisplay& display, const std::filesystem::path& home, KVTransferConfig transferConfig = testConfig())
        : application(center) {
        config = sessiontest::loopbackLinkConfig(display);
        displayAddress = display.bindAddress();
        transport = KVTransportService::create(config);
        protocolHandler = std::make_shared<KVProtocolHandler>(transport, center);
        transport->setDelegate(protocolHandler);
        EXPECT_TRUE(transport->start());

        nodeManager = KVNodeManager::create(protocolHandler, config, sessiontest::testNodeEnvironment(center));

        library = platform::photos::FolderPhotoLibrary::create(home / "Pictures", center);
        assetsHelper = KVAssetsHelper::create(library, center);
        fileInfoStore = KVFileInfoStore::create(assetsHelper);
        store = KVCoreDataManager::create();

        KVFileTransmitManager::Environment engineEnv;
        engineEnv.nodeManager = nodeManager;
        engineEnv.assetsHelper = assetsHelper;
        engineEnv.coreDataManager = store;
        engineEnv.application = &application;
        engineEnv.center = &center;
        engineEnv.deviceUUID = "PHONE-VENDOR-UUID";
        engine = KVFileTransmitManager::create(transferConfig, engineEnv);
        engine->setDelegate(recorder);
        receivedObserver = center.addObserver(KVProtocolHandlerDidReceiveActionNotification, [this](const auto&) {
            std::lock_guard lock(doneMutex);
            ++receivedMessages;
        });
    }

    // How many messages the app has taken in; each one's handler has run by then.
    size_t receivedCount() {
        std::lock_guard lock(doneMutex);
        return receivedMessages;
    }

    ~TransferApp() {
        recorder->setCallHook(nullptr);  // a test's hook ends with the test, whatever way it ended
        transport->stop();
        transport->waitUntilIdle();  // nothing may still be posting to the center below
        nodeManager->setConnectedNode(nullptr);
        // The registry holds the handlers, which hold the node manager, which holds the registry.
        for (unsigned category : {0u, 1u, KVFileTransferCategory}) protocolHandler->unregisterActionHandlerForCategory(category);
        // Let the engine's last blocks run out before the graph goes.
        engine->getImmutableSendFilaArray();
        engine->sendRequestOperationQueue()->cancelAllOperations();
        engine->cameraUploadOperationQueue()->cancelAllOperations();
        engine->retrieveRequestOperationQueue()->cancelAllOperations();
        engine->sendRequestOperationQueue()->waitUntilAllOperationsAreFinished(kWait);
        engine->cameraUploadOperationQueue()->waitUntilAllOperationsAreFinished(kWait);
        engine->retrieveRequestOperationQueue()->waitUntilAllOperationsAreFinished(kWait);
        // The photo library (and its change watcher) goes before the center it posts to.
        std::weak_ptr<platform::photos::FolderPhotoLibrary> gone = library;
        engine.reset();
        fileInfoStore.reset();
        assetsHelper.reset();
        library.reset();
        EXPECT_TRUE(runUntil([&] { return gone.expired(); }, kWait));
    }

    // Makes the display the connected node (posts the connection notification).
    void connect(const std::string& uid = kDisplayUid) {
        nodeManager->setConnectedNode(std::make_shared<KVNode>("Display", uid, displayAddress));
    }

    // Where the display reaches the app.
    kvtest::AppEndpoint endpoint() const { return {"127.0.0.1", transport->boundUdpPort(), transport->boundTcpPort()}; }

    // The record of the library item named `fileName` (enumerating the library).
    KVLocalFileInfoPtr localFile(const std::string& fileName) { return localFiles({fileName}).front(); }

    // The records of the items with these names, in their order (null where none), from one enumeration.
    std::vector<KVLocalFileInfoPtr> localFiles(const std::vector<std::string>& fileNames) {
        // Shared with the answer, which may come after this wait has given up.
        struct Answer {
            std::mutex mutex;
            bool done = false;
            std::vector<KVLocalFileInfoPtr> found;
        };
        auto answer = std::make_shared<Answer>();
        assetsHelper->setAssetLibraryChanged(true);  // enumerate afresh
        fileInfoStore->getLocalGroupsWithBlock([answer, fileNames](std::optional<KVFileInfoStore::GroupList> groups,
                                                                   std::optional<KVError>) {
            std::vector<KVLocalFileInfoPtr> found(fileNames.size());
            for (const auto& group : groups.value_or(KVFileInfoStore::GroupList{}))
                for (const auto& info : group->localFileInfos)
                    for (size_t i = 0; i < fileNames.size(); ++i)
                        if (info->fileName() == fileNames[i]) found[i] = info;
            std::lock_guard lock(answer->mutex);
            answer->found = std::move(found);
            answer->done = true;
        });
        // The enumeration makes a thumbnail of every item, which takes long for big files on a loaded
        // machine.
        runUntil(
            [&] {
                std::lock_guard lock(answer->mutex);
                return answer->done;
            },
            2 * kWait);
        std::lock_guard lock(answer->mutex);
        if (!answer->done) return std::vector<KVLocalFileInfoPtr>(fileNames.size());
        return answer->found;
    }

    // Lets the access queue's earlier blocks run (a read waits for the barriers before it).
    std::vector<KVSendFileInfoPtr> sendList() { return engine->getImmutableSendFilaArray(); }

    platform::foundation::NotificationCenter center;
    platform::system::Application application;
    KVLinkConfig config;
    std::string displayAddress;
    std::shared_ptr<KVTransportService> transport;
    std::shared_ptr<KVProtocolHandler> protocolHandler;
    std::shared_ptr<KVNodeManager> nodeManager;
    std::shared_ptr<platform::photos::FolderPhotoLibrary> library;
    std::shared_ptr<KVAssetsHelper> assetsHelper;
    std::shared_ptr<KVFileInfoStore> fileInfoStore;
    std::shared_ptr<KVCoreDataManager> store;
    std::shared_ptr<KVFileTransmitManager> engine;
    std::shared_ptr<RecordingDelegate> recorder = std::make_shared<RecordingDelegate>();
    std::mutex doneMutex;
    size_t receivedMessages = 0;
    platform::foundation::ObserverToken receivedObserver;
};

// A fake display on 127.0.0.1 with its transfer side, and the app connected to it.
class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.start());
        app = std::make_unique<TransferApp>(display, home.path());
        transfer = std::make_unique<kvtest::FakeDisplayTransfer>(display, app->endpoint());
        app->connect();
    }
    void TearDown() override {
        transfer->releaseUploads();
        transfer->releaseFetches();
        app.reset();
        transfer.reset();
        display.stop();
    }

    std::filesystem::path pictures() const { return home.path() / "Pictures"; }

    // The app again (its link, store and engine), with an engine of this configuration, connected.
    void restartApp(const KVTransferConfig& config) {
        transfer->releaseUploads();
        transfer->releaseFetches();
        app.reset();
        transfer.reset();
        app = std::make_unique<TransferApp>(display, home.path(), config);
        transfer = std::make_unique<kvtest::FakeDisplayTransfer>(display, app->endpoint());
        app->connect();
    }

    // Sends through `send` (a call on the display side) and waits until the app has handled it.
    template <typename Send>
    void deliver(Send&& send) {
        const size_t before = app->receivedCount();
        ASSERT_TRUE(send());
        ASSERT_TRUE(runUntil([&] { return app->receivedCount() > before; }));
    }

    // A file in the photo library and its record.
    KVLocalFileInfoPtr addLibraryFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        writeBytes(pictures() / name, bytes);
        auto info = app->localFile(name);
        EXPECT_TRUE(info) << name;
        return info;
    }

    kvtest::TempHome home;
    kvtest::FakeDisplay display;
    std::unique_ptr<TransferApp> app;
    std::unique_ptr<kvtest::FakeDisplayTransfer> transfer;
};

}  // namespace transfertest
