#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "link/KVNode.h"
#include "link/KVNodeManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Notice.h"
#include "platform/ui/TableView.h"
#include "screens/KVScreenEnvironment.h"
#include "screens/connect/KVConnectScreenHandOff.h"
#include "screens/navigation/KVViewController.h"

class KVNavigationController;
class KVLoginViewController;

// How long the display list's notices stay.
inline constexpr double KVNodeListNoticeDuration = 1.5;
inline constexpr double KVNodeListLockedNoticeDuration = 2.0;

// The root screen, where every connection starts: the displays that answered discovery, a connect on a
// tap (with the saved password, or through the login screen), the result, and the other ways in: by
// typed address, by the display's QR code, and a refresh. Whenever it is about to appear it closes the
// connection, except on its return from the login screen.
class KVNodeListViewController : public KVViewController,
                                 public platform::ui::TableViewDataSource,
                                 public platform::ui::TableViewDelegate,
                                 public QRCodeScanDelegate,
                                 public KVNodeManagerDelegate {
public:
    // The views the layout binds (the table is owned).
    struct Outlets {
        std::shared_ptr<platform::ui::TableView> tableView;
        std::weak_ptr<platform::ui::View> naviBarView;
        std::weak_ptr<platform::ui::View> qrCodeView;
        std::weak_ptr<platform::ui::Label> qrCodeLabel;
        std::weak_ptr<platform::ui::ImageView> mainLogoImg;
    };

    explicit KVNodeListViewController(KVScreenEnvironment environment = {});

    Outlets& outlets() { return outlets_; }
    const KVScreenEnvironment& environment() const { return env_; }
    const std::shared_ptr<platform::ui::TableView>& tableView() const { return outlets_.tableView; }
    bool closeConnectionWhenViewAppear() const { return closeConnectionWhenViewAppear_; }
    std::shared_ptr<KVNode> targetNode() const;
    void setTargetNode(std::shared_ptr<KVNode> node);
    // A connect started here and its result not yet shown.
    bool isConnecting() const { return connecting_.load(); }

    // Screen life.
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void prepareForSegue(const platform::ui::Segue& segue, const std::any& sender) override;

    // User actions. The bar's (address, refresh, settings) and the QR area's do nothing while a connect
    // is under way.
    void refreshNodeList();
    void naviToSettingView();
    void qrCodeScan();
    void naviToSpecifyAddrViewController();
    void showEasterEgg(platform::ui::GestureRecognizer& recognizer);

    // Connecting (main thread, or a global-queue thread after a QR check).
    void connectToTargetNode();
    // `node` becomes the target and is connected, unless a connect is under way (then nothing changes).
    void connectToNode(std::shared_ptr<KVNode> node);
    void naviToLoginViewController();
    // The navigation controller's default launch mode, run on the main thread; waits for it.
    void naviToDefaultLaunchMode();

    // Callbacks.
    void nodeListDidUpdate(KVNodeManager& manager) override;
    void didFinishScanningWithQRCodeString(const std::string& code) override;
    void reachabilityDidChange(const platform::foundation::Notification& notification);

    // The table.
    long numberOfRows(platform::ui::TableView& table, long section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& table,
                                                           const platform::ui::IndexPath& indexPath) override;
    double heightForRow(platform::ui::TableView& table, const platform::ui::IndexPath& indexPath) override;
    void didSelectRow(platform::ui::TableView& table, const platform::ui::IndexPath& indexPath) override;

    // The rows shown now: one snapshot of the node manager's list, taken at the last reload.
    const std::vector<std::shared_ptr<KVNode>>& rows() const { return rows_; }
    // "Kavelin ver:<short version>.<build, four digits>".
    std::string versionText() const;

private:
    std::shared_ptr<KVNodeListViewController> self();
    bool onMainThread() const;
    // A connect is under way (logged): the user's other ways in wait for its result.
    bool isBusy() const;
    // Empties the list and discovers again, or says there is no Wi-Fi.
    void refresh();
    KVNavigationController* navigator() const;
    void reloadRows();
    void connectionDidFinish(const std::shared_ptr<KVNode>& node, int result);
    // Result 1 (here or from the login screen): the launcher, then the display's lock state.
    void didConnect(const std::shared_ptr<KVNode>& node);
    void showFailure(const std::string& key);

    KVScreenEnvironment env_;
    const std::thread::id mainThread_;
    Outlets outlets_;
    bool closeConnectionWhenViewAppear_ = true;
    mutable std::mutex targetMutex_;
    std::shared_ptr<KVNode> targetNode_;
    std::atomic<bool> connecting_{false};
    // A reload is on its way to the main queue: later changes ride on it (it reads the list then).
    std::atomic<bool> reloadPending_{false};
    std::vector<std::shared_ptr<KVNode>> rows_;
    // What the rows show (uid, name, address, lock), to leave the table alone when an answer changed
    // nothing of it: a reload drops a tap that is under way.
    std::vector<std::tuple<std::string, std::string, std::string, bool>> shown_;
    std::shared_ptr<platform::ui::TapGestureRecognizer> tapGestureRecognizer_;
    std::weak_ptr<platform::ui::Notice> connectingNotice_;
    // The login the segue is presenting, between its preparation and its presentation.
    std::weak_ptr<KVLoginViewController> presentingLogin_;
    std::weak_ptr<platform::ui::Notice> verifyingNotice_;
    platform::foundation::ObserverToken reachabilityObserver_;
};
