/*
 * Runs the shared part of the WPS and whiteboard remote-show screens. The screen owns a
 * KVPPTManager and a KVRemoteShowSession, both made in viewDidLoad, and is the session's delegate.
 * On each appearance it attaches to the engine, fills the control menu through the subclass and
 * starts the session. The session then reports loading, playing, failure and stop back through the
 * remoteShow callbacks, which drive the spinner, the picture and the Retry/Cancel dialog. Leaving
 * undoes this: it closes the dialog without its callback, leaves the session, detaches from the
 * engine and clears the menu.
 */
#include "screens/present/KVRemoteShowViewController.h"

#include "platform/analytics/UsageAnalytics.h"
#include "platform/foundation/KVLog.h"
#include "platform/ui/Application.h"
#include "presentation/KVPPTManager.h"
#include "screens/KVArtwork.h"
#include "screens/KVNotices.h"
#include "screens/navigation/KVNavigationController.h"

using platform::graphics::Image;
using platform::ui::Application;

// A null menu falls back to the app-wide KVControlMenu instance, so menu_ is never null and later
// calls use it unchecked.
KVRemoteShowViewController::KVRemoteShowViewController(Profile profile, KVScreenEnvironment environment,
                                                       std::shared_ptr<KVControlMenu> menu,
                                                       KVRemoteShowTimings timings)
    : env_(environment.resolved()),
      profile_(profile),
      menu_(menu ? std::move(menu) : KVControlMenu::sharedInstance().shared_from_this()),
      timings_(timings) {}

KVRemoteShowViewController::~KVRemoteShowViewController() = default;

KVNavigationController* KVRemoteShowViewController::kvNavigationController() const {
    // Null when there is no navigation controller or it is not a KVNavigationController; callers
    // check before using it.
    return dynamic_cast<KVNavigationController*>(navigationController());
}

// ---------------------------------------------------------------------------------------------------------
// Outlets

std::shared_ptr<KVRemoteShowView> KVRemoteShowViewController::remoteShowView() const {
    // Null before the view loads, and also when the loaded view is not a KVRemoteShowView, so
    // every outlet getter is null then.
    if (!isViewLoaded()) return nullptr;
    return std::dynamic_pointer_cast<KVRemoteShowView>(const_cast<KVRemoteShowViewController*>(this)->view());
}

std::shared_ptr<platform::ui::View> KVRemoteShowViewController::naviBarView() const {
    return outlet(&KVRemoteShowView::naviBarView);
}
std::shared_ptr<platform::ui::Label> KVRemoteShowViewController::titleLabel() const {
    return outlet(&KVRemoteShowView::titleLabel);
}
std::shared_ptr<platform::ui::Button> KVRemoteShowViewController::backButton() const {
    return outlet(&KVRemoteShowView::backButton);
}
std::shared_ptr<platform::ui::ImageView> KVRemoteShowViewController::contentImageView() const {
    return outlet(&KVRemoteShowView::contentImageView);
}
std::shared_ptr<platform::ui::Button> KVRemoteShowViewController::prevImageView() const {
    return outlet(&KVRemoteShowView::prevButton);
}
std::shared_ptr<platform::ui::Button> KVRemoteShowViewController::nextImageView() const {
    return outlet(&KVRemoteShowView::nextButton);
}

// ---------------------------------------------------------------------------------------------------------
// Screen life

void KVRemoteShowViewController::loadView() { setView(KVRemoteShowView::make(*this)); }

void KVRemoteShowViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    view()->setBackgroundColor(KVArtwork::pattern("bg.png", KVArtwork::background()));
    if (auto bar = naviBarView()) bar->setBackgroundColor(KVArtwork::pattern("naviBarBg.png", KVArtwork::surface()));
    if (auto button = backButton()) button->setTitle(env_.localized("kv_common_back"));
    if (auto label = titleLabel()) label->setText(env_.localized("kv_mainlauncher_slide_show"));
    // The newest engine takes the display's presentation answers.
    pptManager_ = KVPPTManager::create(env_.nodeManager);
    // self() goes through shared_from_this, so the controller must already be owned by a
    // shared_ptr when its view loads; the session's delegate is this screen.
    session_ = std::make_shared<KVRemoteShowSession>(profile_.kind, pptManager_, timings_);
    session_->setDelegate(self<KVRemoteShowViewController>());
    firstLoaded_ = true;
}

void KVRemoteShowViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    env_.analytics->beginLogPageView(profile_.pageName);
    env_.analytics->event(profile_.enterEvent);
    // firstLoaded_ is true only between viewDidLoad and the end of the first viewWillAppear, so
    // the spacing is scaled once per loaded view, not again on each return. With WPS's factor 4.0,
    // a top spacing of 10 becomes 40.
    if (Application::shared().isTablet() && firstLoaded_) {
        if (auto v = remoteShowView()) {
            v->setContentSpacing(v->contentTopSpacing() * profile_.tabletSpacingFactor,
                                 v->contentBottomSpacing() * profile_.tabletSpacingFactor);
        }
    }
    // The engine delegate and the menu rows are in place before the session starts, so the
    // engine's answers reach this screen and row 0 exists when the playing state is shown.
    attachToEngine(true);
    setupControlMenu();
    session_->start();
    firstLoaded_ = false;
}

void KVRemoteShowViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    auto* nav = kvNavigationController();
    if (nav && nav->isMaskLocked()) return;  // the lock mask shows the menu again on unlock
    menu_->showInView(view());
    menu_->setDelegate(self<KVRemoteShowViewController>());
}

void KVRemoteShowViewController::viewWillDisappear(bool animated) {
    // The delegate is cleared before the programmatic dismissal, so didDismissWithButtonIndex does
    // not run; otherwise its cancel branch would navigate to the launcher while the screen is
    // leaving.
    if (alertView_ && alertView_->isVisible()) {
        alertView_->setDelegate({});
        alertView_->dismissWithClickedButtonIndex(alertView_->cancelButtonIndex(), false);
    }
    // The dialog is dropped, so the next failure after a later appearance builds a new one.
    alertView_.reset();
    session_->leave();
    attachToEngine(false);
    // The rows are cleared here because setupControlMenu fills them again at every appearance.
    menu_->removeAndClearItems(true);
    ViewController::viewWillDisappear(animated);
    env_.analytics->endLogPageView(profile_.pageName);
}

// ---------------------------------------------------------------------------------------------------------
// Menu

void KVRemoteShowViewController::setupControlMenuWithItems(std::vector<KVControlMenuItemPtr> items) {
    // Kept so the subclasses can find a row by its index through controlmenuItemsArray().
    controlmenuItemsArray_ = std::move(items);
    menu_->setupWithItems(controlmenuItemsArray_, false, {});
    menu_->setDelegate(self<KVRemoteShowViewController>());
}

// ---------------------------------------------------------------------------------------------------------
// Buttons and the picture

void KVRemoteShowViewController::backButtonDidClicked() {
    env_.analytics->event(profile_.backEvent);
    returnToMainLauncher();
}

void KVRemoteShowViewController::returnToMainLauncher() {
    auto* nav = kvNavigationController();
    // Outside the app's navigation stack the request is only logged and nothing moves.
    if (!nav) {
        KVLog("%s: not in the app's navigation stack", profile_.pageName);
        return;
    }
    if (auto launcher = nav->getMainLauncherController()) {
        nav->popToViewController(launcher.get(), true);
    } else {
        nav->naviToMainLauncherView();
    }
}

void KVRemoteShowViewController::nextPageButtonDidClicked() {
    env_.analytics->event(profile_.nextPageEvent);
    session_->nextPage();
}

void KVRemoteShowViewController::prevPageButtonDidClicked() {
    env_.analytics->event(profile_.prevPageEvent);
    session_->previousPage();
}

// A tap on the picture pages forward like the next button, but logs its own event.
void KVRemoteShowViewController::contentImageViewDidTapped() {
    env_.analytics->event(profile_.tapPictureEvent);
    session_->nextPage();
}

// ---------------------------------------------------------------------------------------------------------
// Waiting and failing

void KVRemoteShowViewController::showPPTLoadingHud() {
    // No spinner is made without a key window. The menu's dot view stays off until
    // handleFirstLoadFinished turns it back on.
    if (auto window = Application::shared().keyWindow()) hud_ = KVNotices::showSpinner(window, "");
    menu_->setDotViewEnabled(false);
}

void KVRemoteShowViewController::handleFirstLoadFinished() {
    // Returns early when no spinner was ever made. hud_ stays set after hiding, and the next
    // showPPTLoadingHud replaces it.
    if (!hud_) return;
    hud_->hide(true);
    menu_->setDotViewEnabled(true);
}

void KVRemoteShowViewController::showStartPlayErrorDialog(const std::string& text) {
    // The dialog is built once and then reused. Each show sets the delegate again and replaces the
    // message, so a second failure shows its own text.
    if (!alertView_) {
        alertView_ = std::make_shared<platform::ui::AlertView>("", text, self<KVRemoteShowViewController>(),
                                                               env_.localized("kv_common_cancel"),
                                                               std::vector<std::string>{env_.localized("kv_common_retry")});
    }
    alertView_->setDelegate(self<KVRemoteShowViewController>());
    alertView_->setMessage(text);
    alertView_->show();
}

void KVRemoteShowViewController::didDismissWithButtonIndex(platform::ui::AlertView& alert, long index) {
    // By index, not by the buttons' localised titles, which could be alike in some language.
    if (index == alert.cancelButtonIndex()) {
        returnToMainLauncher();
    } else if (index == alert.firstOtherButtonIndex()) {
        session_->start();
    }
}

// ---------------------------------------------------------------------------------------------------------
// The session's reports

void KVRemoteShowViewController::showPicture(const std::string& imageName) {
    if (auto picture = contentImageView()) picture->setImage(Image::named(imageName));
}

// The base ignores the file name and only shows the profile's playing picture; subclasses may use
// the name.
void KVRemoteShowViewController::remoteShowDidStartPlaying(const std::optional<std::string>&) {
    showPicture(profile_.playingImageName);
}

void KVRemoteShowViewController::remoteShowDidFail(const std::string& messageKey) {
    // The empty page replaces the picture first, and then the dialog shows the localised text of
    // the session's message key.
    showPicture("emptyDetailPage.png");
    showStartPlayErrorDialog(env_.localized(messageKey));
}

void KVRemoteShowViewController::remoteShowDidStop() { showPicture("emptyDetailPage.png"); }
