#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "annotation/KVAnnotationManager.h"
#include "fuzz/FuzzFiles.h"
#include "fuzz/LinkFixture.h"
#include "input/KVHIDManager.h"
#include "media/KVAssetsHelper.h"
#include "mirroring/KVMirroringManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/photos/FolderPhotoLibrary.h"
#include "platform/system/Application.h"
#include "presentation/KVPPTManager.h"
#include "screens/annotation/KVPPTAnnotationView.h"
#include "transfer/KVCoreDataManager.h"
#include "transfer/KVFileTransmitManager.h"

// Every engine the display's messages reach besides the node manager, registered on the link of
// LinkFixture: the input manager (categories 2 and 8), the mirroring manager (3), the presentation engine
// (4), the transfer engine (5) and the annotation engine (6 and 208). They sit on a node manager of their
// own whose connected display is kDisplayHost, so that the display's session messages reach them and a
// stranger's do not. Their delegates take every call; the annotation engine's strokes go to a slide
// annotation layer, which draws them when the main run loop runs.
//
// Made once for the process: their queues start threads, and the transfer engine needs a store and a
// photo library, all too slow to make for every input. What they keep from one input to the next is
// what the display could change in a session (the last screen size, the ink on the layer).
namespace kvfuzz {

inline constexpr const char* kDisplayHost = "127.0.0.1";

// The display the node managers are connected to.
inline std::shared_ptr<KVNode> fuzzDisplay() { return std::make_shared<KVNode>("Fuzz Display", "fuzz-display-uid", kDisplayHost); }

class EnginesFixture : public KVPPTControlDelegate,
                       public KVWPSControlDelegate,
                       public KVQuilletControlDelegate,
                       public KVAnnotationControlDelegate,
                       public KVHIDManagerDelegate,
                       public std::enable_shared_from_this<EnginesFixture> {
public:
    static EnginesFixture& shared() {
        static std::shared_ptr<EnginesFixture>* instance = [] {
            auto* made = new std::shared_ptr<EnginesFixture>(new EnginesFixture);  // lives as long as the process
            (*made)->start();
            return made;
        }();
        return **instance;
    }

    KVPPTAnnotationView& layer() { return *layer_; }

    // --- What the engines tell their screens: taken and dropped.
    void onPlayFeedbackWithfuid(const std::optional<std::string>&, const std::optional<std::string>&, uint64_t,
                                uint64_t, int) override {}
    void onStopFeedback() override {}
    void onErrorFeedback(const KVError&) override {}
    void onReadyThumbnailWithFuid(const std::optional<std::string>&, uint64_t, const std::optional<std::string>&,
                                  double, double) override {}
    void didGetPPTFullScreenWidth(int64_t, int64_t) override {}
    void remoteNodeDidStartPlaying() override {}
    void remoteNodeDidStopPlaying() override {}
    void remoteNodeDidTurnToPage(uint64_t) override {}
    void didReceivedWPSMessage(bool, const std::optional<std::string>&) override {}
    void didReceivedQuilletMessage(bool) override {}
    void didReceivedRemoteAnnotationState(bool) override {}
    void didReceiveSpotlightMessage(bool) override {}

private:
    EnginesFixture() = default;

    void start() {
        const std::filesystem::path folder = scratchFolder();
        // Nothing of the user's own home is read or written: the slide cache, the store and the photo
        // library live in the scratch folder.
        ::setenv("KAVELIN_HOME", (folder / "home").c_str(), 1);
        nodes_ = LinkFixture::makeNodeManager((folder / "engines-keychain.plist").string(), center_);
        nodes_->setConnectedNode(fuzzDisplay());

        input_ = KVHIDManager::create(nodes_);
        input_->setDelegate(weak_from_this());

        KVMirroringManager::Environment mirroringEnvironment;
        mirroringEnvironment.center = &center_;
        mirroring_ = KVMirroringManager::create(nodes_, KVMirroringConfig::shared(), mirroringEnvironment);

        presentation_ = KVPPTManager::create(nodes_);
        presentation_->setDelegate(weak_from_this());
        presentation_->setWpsDelegate(weak_from_this());
        presentation_->setQuilletDelegate(weak_from_this());

        library_ = platform::photos::FolderPhotoLibrary::create(folder / "Pictures", center_);
        KVFileTransmitManager::Environment transferEnvironment;
        transferEnvironment.nodeManager = nodes_;
        transferEnvironment.assetsHelper = KVAssetsHelper::create(library_, center_);
        transferEnvironment.coreDataManager = KVCoreDataManager::create(folder / "Kavelin_CDDatabase.sqlite");
        transferEnvironment.application = &application_;
        transferEnvironment.center = &center_;
        transferEnvironment.deviceUUID = "fuzz-phone-vendor-uuid";
        transfer_ = KVFileTransmitManager::create(KVTransferConfig{}, transferEnvironment);

        annotation_ = KVAnnotationManager::create(nodes_);
        annotation_->setControlDelegate(weak_from_this());
        layer_ = KVPPTAnnotationView::create({0, 0, 320, 240}, annotation_);
        annotation_->setEventDelegate(layer_);
    }

    platform::foundation::NotificationCenter center_;
    platform::system::Application application_{center_};
    std::shared_ptr<KVNodeManager> nodes_;
    std::shared_ptr<KVHIDManager> input_;
    std::shared_ptr<KVMirroringManager> mirroring_;
    std::shared_ptr<KVPPTManager> presentation_;
    std::shared_ptr<platform::photos::FolderPhotoLibrary> library_;
    std::shared_ptr<KVFileTransmitManager> transfer_;
    std::shared_ptr<KVAnnotationManager> annotation_;
    std::shared_ptr<KVPPTAnnotationView> layer_;
};

}  // namespace kvfuzz
