#include "kavelin-display/SimulatedDisplay.h"

#include <algorithm>

#include "kavelin-display/MessageDescription.h"
#include "support/StreamSource.h"

namespace kvdisplay {

namespace {

// The moving picture: a square a sixth of the screen high that crosses it in about four seconds, and a
// key picture every two seconds, so that an app that joins late or drops units recovers soon.
kvtest::StreamGenerator::Options pictureOptions(const SimulatedDisplay::Options& o) {
    kvtest::StreamGenerator::Options picture;
    picture.width = o.width;
    picture.height = o.height;
    picture.fps = o.fps;
    picture.qp = 20;
    picture.boxSize = std::max(2, o.height / 6);
    picture.step = std::max(2, o.width / (4 * o.fps));
    picture.keyInterval = 2 * o.fps;
    return picture;
}

// Every line, whatever a peer put in it, stays one line on the console.
SimulatedDisplay::Options withPrintableLog(SimulatedDisplay::Options options) {
    if (options.log)
        options.log = [log = std::move(options.log)](const std::string& line) { log(printableLine(line)); };
    return options;
}

}  // namespace

SimulatedDisplay::SimulatedDisplay(kvtest::FakeDisplay& display, kvtest::AppEndpoint app, Options options)
    : options_(withPrintableLog(std::move(options))) {
    display.onMessage([this](kvtest::FakeDisplay&, const kvtest::FakeDisplay::Message& message) {
        log("recv " + describeMessage(message));
    });
    session_ =
        std::make_unique<DisplaySession>(display, app,
                                         DisplaySession::Options{options_.identity, options_.password,
                                                                 options_.heartbeatPeriod, options_.log});

    kvtest::FakeDisplayMirroring::Options screen;
    screen.width = options_.width;
    screen.height = options_.height;
    screen.streamPort = options_.streamPort;
    screen.streamPortSource = options_.streamPortSource;
    screen.fps = options_.fps;
    // Only the connected app mirrors this display.
    screen.acceptsHost = [this](const std::string& host) { return session_->isConnectedHost(host); };
    screen.log = options_.log;
    mirroring_ = std::make_unique<kvtest::FakeDisplayMirroring>(
        display, app, kvtest::StreamSource::live(pictureOptions(options_)), std::move(screen));
    annotation_ = std::make_unique<DisplayAnnotation>(
        display, app, *session_, DisplayAnnotation::Options{options_.width, options_.height, options_.log});
    if (options_.slideDeck.pages > 0 && !options_.slideDeck.folder.empty())
        slideDeck_ = std::make_shared<kvtest::FakeDisplaySlideDeck>(options_.slideDeck);
    if (!options_.uploadFolder.empty())
        uploads_ = std::make_unique<DisplayUploads>(
            display, app, DisplayUploads::Options{options_.uploadFolder, options_.log, slideDeck_});
    // Only the connected app's spotlight switches are answered.
    spotlight_ = std::make_unique<DisplaySpotlight>(
        display, app,
        DisplaySpotlight::Options{options_.spotlight,
                                  [this](const std::string& host) { return session_->isConnectedHost(host); },
                                  options_.log});
    // A stream goes no further than the connection it belongs to.
    session_->setConnectionEndedHandler([this] { mirroring_->stopStreaming(); });

    PresentationRemotes::Options presentations = options_.presentations;
    presentations.log = options_.log;
    if (options_.slideDeck.pages > 0) {
        presentations.slides.fuid = options_.slideDeck.fuid;
        presentations.slides.totalPage = options_.slideDeck.pages;
        presentations.slides.width = options_.slideDeck.slideWidth;
        presentations.slides.height = options_.slideDeck.slideHeight;
    }
    presentations_ = std::make_unique<PresentationRemotes>(display, app, *session_, std::move(presentations));
}

SimulatedDisplay::~SimulatedDisplay() {
    session_->setConnectionEndedHandler({});
}

void SimulatedDisplay::log(const std::string& line) const {
    if (options_.log) options_.log(line);
}

}  // namespace kvdisplay
