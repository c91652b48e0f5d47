/*
 * Fills the storyboard. Each screen identifier gets a factory that builds its view controller with
 * one shared environment, each class is registered under its name for the router, and the segues
 * and nibs the screens load are declared. The environment is copied, pointed at this board and
 * resolved once, and every factory captures that resolved copy by value. The navigation controller
 * is the initial screen and builds its root, the display list, through the board itself.
 */
#include "screens/KVMainStoryboard.h"

#include "screens/camera/OVCameraControlView.h"
#include "screens/camera/OVCameraViewController.h"
#include "screens/connect/KVLoginViewController.h"
#include "screens/connect/KVNodeListViewController.h"
#include "screens/connect/KVQRCodeScanViewController.h"
#include "screens/connect/KVQRCodeScanViewNib.h"
#include "screens/connect/KVSpecifyAddrViewController.h"
#include "screens/connect/KVSettingViewController.h"
#include "screens/connect/KVAboutInfoView.h"
#include "screens/connect/KVLaunchModeLayouts.h"
#include "screens/files/KVAssetsGroupViewController.h"
#include "screens/files/KVDetailAssetsViewController.h"
#include "screens/files/KVUploadViewController.h"
#include "screens/navigation/KVMainLauncherViewController.h"
#include "screens/navigation/KVNavigationController.h"
#include "screens/navigation/KVScreenClasses.h"
#include "screens/navigation/LockedMaskViewNib.h"
#include "screens/mirroring/KVMirroringViewController.h"
#include "screens/present/KVPPTModeViewController.h"
#include "screens/present/KVQuilletViewController.h"
#include "screens/present/KVWPSViewController.h"
#include "screens/slides/KVPPTViewController.h"
#include "screens/touch/KVTouchPadViewController.h"

using platform::ui::SegueKind;
using platform::ui::Storyboard;
using platform::ui::ViewController;

void registerMainStoryboard(const KVScreenEnvironment& environment, Storyboard& board) {
    // The storyboard pointer is set on the copy before resolved() runs, so the copy that is
    // resolved and captured below points at this board; the caller's environment is left as it
    // was.
    KVScreenEnvironment env = environment;
    env.storyboard = &board;
    env = env.resolved();

    // Nibs are registered here at registration time, not inside the factories, so they are in
    // place before any screen that loads one is made.
    registerLockedMaskViewNib();

    KVScreenClasses::registerClass<KVNavigationController>("KVNavigationController");
    // Captures the board by reference, so the board must outlive every use of this factory. The
    // root is made through the board when this factory runs, so the display list's factory,
    // registered just below, only has to exist by then, not now.
    board.registerScreen(KVNavigationControllerIdentifier, [env, &board]() -> std::unique_ptr<ViewController> {
        return std::make_unique<KVNavigationController>(board.instantiate("KVNodeListViewController"), env);
    });
    board.setInitialScreen(KVNavigationControllerIdentifier);

    KVScreenClasses::registerClass<KVNodeListViewController>("KVNodeListViewController");
    board.registerScreen("KVNodeListViewController", [env] { return std::make_unique<KVNodeListViewController>(env); });
    KVScreenClasses::registerClass<KVLoginViewController>("KVLoginViewController");
    board.registerScreen("KVLoginViewController", [env] { return std::make_unique<KVLoginViewController>(env); });
    // A modal segue: the login screen is presented over the current one rather than pushed.
    board.registerSegue("presentLoginViewController", "KVLoginViewController", SegueKind::Modal);
    KVScreenClasses::registerClass<KVSpecifyAddrViewController>("KVSpecifyAddrViewController");
    board.registerScreen("KVSpecifyAddrViewController",
                         [env] { return std::make_unique<KVSpecifyAddrViewController>(env); });
    registerQRCodeScanViewNib();
    KVScreenClasses::registerClass<KVQRCodeScanViewController>("KVQRCodeScanViewController");
    board.registerScreen("KVQRCodeScanViewController",
                         [env] { return std::make_unique<KVQRCodeScanViewController>(env); });
    KVScreenClasses::registerClass<KVMainLauncherViewController>("KVMainLauncherViewController");
    board.registerScreen("KVMainLauncherViewController",
                         [env] { return std::make_unique<KVMainLauncherViewController>(env); });

    registerAboutInfoViewNib();
    KVScreenClasses::registerClass<KVSettingViewController>("KVSettingViewController");
    board.registerScreen("KVSettingViewController", [env] { return std::make_unique<KVSettingViewController>(env); });
    // The launch-mode picker is no screen of the stack: KVLaunchModeController loads these itself.
    registerLaunchModeNibs();

    KVScreenClasses::registerClass<KVAssetsGroupViewController>("KVAssetsGroupViewController");
    // The identifier and the class differ here: "KVImagesViewController" makes a
    // KVAssetsGroupViewController, so it must be instantiated by this identifier, not by the class
    // name.
    board.registerScreen("KVImagesViewController", [env] { return std::make_unique<KVAssetsGroupViewController>(env); });
    KVScreenClasses::registerClass<KVDetailAssetsViewController>("KVDetailAssetsViewController");
    board.registerScreen("KVDetailAssetsViewController",
                         [env] { return std::make_unique<KVDetailAssetsViewController>(env); });
    // A push segue from the photo groups to their detail grid, under the shared segue identifier
    // constant.
    board.registerSegue(KVAssetsGroupToDetailSegue, "KVDetailAssetsViewController", SegueKind::Push);
    KVScreenClasses::registerClass<KVUploadViewController>("KVUploadViewController");
    board.registerScreen("KVUploadViewController", [env] { return std::make_unique<KVUploadViewController>(env); });
    KVScreenClasses::registerClass<KVTouchPadViewController>("KVTouchPadViewController");
    board.registerScreen("KVTouchPadViewController", [env] { return std::make_unique<KVTouchPadViewController>(env); });
    KVScreenClasses::registerClass<KVPPTModeViewController>("KVPPTModeViewController");
    board.registerScreen("KVPPTModeViewController", [env] { return std::make_unique<KVPPTModeViewController>(env); });
    KVScreenClasses::registerClass<KVWPSViewController>("KVWPSViewController");
    board.registerScreen("KVWPSViewController", [env] { return std::make_unique<KVWPSViewController>(env); });
    KVScreenClasses::registerClass<KVQuilletViewController>("KVQuilletViewController");
    board.registerScreen("KVQuilletViewController", [env] { return std::make_unique<KVQuilletViewController>(env); });

    KVScreenClasses::registerClass<KVMirroringViewController>("KVMirroringViewController");
    board.registerScreen("KVMirroringViewController",
                         [env] { return std::make_unique<KVMirroringViewController>(env); });

    registerCameraControlViewNib();
    KVScreenClasses::registerClass<OVCameraViewController>("OVCameraViewController");
    // Likewise "CameraViewController" makes an OVCameraViewController; the nib of its control view
    // is registered just before it.
    board.registerScreen("CameraViewController", [env] { return std::make_unique<OVCameraViewController>(env); });

    KVScreenClasses::registerClass<KVPPTViewController>("KVPPTViewController");
    board.registerScreen("KVPPTViewController", [env] { return std::make_unique<KVPPTViewController>(env); });
}
