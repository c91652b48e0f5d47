// kavelin-display: a simulated display for trying the app on one host (see displayUsage() and README).
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kavelin-display/DisplayOptions.h"
#include "kavelin-display/DisplayQRCode.h"
#include "kavelin-display/KeyCommands.h"
#include "kavelin-display/SimulatedDisplay.h"
#include "kavelin-display/Terminal.h"
#include "support/FakeDisplay.h"

namespace {

// Whole lines on standard output, each with the local time, from any thread.
void printLine(const std::string& line) {
    // One mutex for all callers, so lines from different threads never interleave; the stamp is
    // built before taking it.
    static std::mutex mutex;
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Milliseconds within the current second: 12345 ms since the epoch gives 345, printed as .345.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::lock_guard lock(mutex);
    std::printf("%s.%03d display %s\n", stamp, static_cast<int>(millis), line.c_str());
    std::fflush(stdout);
}

// Keys are read only from a terminal this process may read (not from the background of a shell, where a
// read would stop it), or from a pipe or file.
bool mayReadKeys() {
    // True for a pipe or file, or for a terminal whose foreground process group is this process's
    // own.
    return !isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) == getpgrp();
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = kvdisplay::parseDisplayOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.help) {
        std::fputs(kvdisplay::displayUsage().c_str(), stdout);
        return 0;
    }
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "kavelin-display: %s\n\n%s", parsed.error.c_str(),
                     kvdisplay::displayUsage().c_str());
        // Exit 2 for bad arguments, 1 for a startup failure, and 0 after a normal stop.
        return 2;
    }
    const kvdisplay::DisplayOptions& o = parsed.options;

    // The main loop takes SIGINT and SIGTERM from a descriptor; they are blocked before any thread
    // starts, so that every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // SIGHUP is taken too, so closing the terminal also ends the loop with a logged stop.
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, writing to a peer that has closed returns an error instead of killing
    // the process.
    signal(SIGPIPE, SIG_IGN);
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0) {
        std::perror("kavelin-display: signalfd");
        return 1;
    }

    std::string uploadFolder = o.uploadFolder;
    if (!uploadFolder.empty()) {
        std::error_code error;
        // The error code serves only the message; is_directory decides, so a folder that already
        // exists passes.
        std::filesystem::create_directories(uploadFolder, error);
        if (!std::filesystem::is_directory(uploadFolder)) {
            std::fprintf(stderr, "kavelin-display: cannot make the upload folder %s: %s\n", uploadFolder.c_str(),
                         error.message().c_str());
            return 1;
        }
    } else {
        // mkdtemp replaces the XXXXXX in the string's own buffer, so pattern then names the new
        // folder.
        std::string pattern = (std::filesystem::temp_directory_path() / "kavelin-display-uploads-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("kavelin-display: mkdtemp");
            return 1;
        }
        uploadFolder = pattern;
    }

    // The slide deck's pictures are drawn into a folder of their own as the app asks for them.
    std::string slideFolder = (std::filesystem::temp_directory_path() / "kavelin-display-slides-XXXXXX").string();
    // Made even when the deck has no pages.
    if (!mkdtemp(slideFolder.data())) {
        std::perror("kavelin-display: mkdtemp");
        return 1;
    }

    kvtest::FakeDisplay display(
        {.bindAddress = o.bindAddress, .udpPort = o.udpPort, .tcpPort = o.tcpPort, .recordMessages = false});
    // Built before display.start below, so every message finds its responders; the app is taken to
    // be on this host.
    kvdisplay::SimulatedDisplay simulated(
        display, {.host = "127.0.0.1", .udpPort = o.appUdpPort, .tcpPort = o.appTcpPort},
        {.identity = {.name = o.name, .uid = o.uid, .ver = o.version},
         .password = o.password,
         .width = o.width,
         .height = o.height,
         .fps = o.fps,
         .streamPort = o.appStreamPort,
         .uploadFolder = uploadFolder,
         .spotlight = o.spotlight,
         .log = printLine,
         .presentations = {.wps = o.wps, .wpsFileName = o.wpsFile, .whiteboard = o.whiteboard},
         .slideDeck = {.pages = o.slides, .folder = slideFolder}});
    std::string error;
    if (!display.start(&error)) {
        printLine("cannot listen on " + o.bindAddress + ": " + error);
        return 1;
    }

    const std::string discovery = o.bindAddress == "0.0.0.0" ? "127.0.0.1" : o.bindAddress;
    simulated.log("\"" + o.name + "\" (" + o.uid + "), " + (o.password ? "with a password" : "no password") +
                  ", screen " + std::to_string(o.width) + "x" + std::to_string(o.height) + " at " +
                  std::to_string(o.fps) + " fps, spotlight switches answered: " +
                  kvdisplay::spotlightAnswerName(o.spotlight));
    simulated.log("listening on " + o.bindAddress + " UDP " + std::to_string(display.udpPort()) +
                  " and TCP " + std::to_string(display.tcpPort()) + "; answers go to the app's UDP " +
                  std::to_string(o.appUdpPort) + " and TCP " + std::to_string(o.appTcpPort) +
                  ", the stream to its port " + std::to_string(o.appStreamPort));
    simulated.log("uploads go to " + uploadFolder);
    simulated.log("serves a deck of " + std::to_string(o.slides) + " slides, drawn into " + slideFolder);
    simulated.log(
        "the app reaches it with the settings KAVELIN_DISPLAY_UDP_PORT=" + std::to_string(display.udpPort()) +
        " KAVELIN_DISPLAY_TCP_PORT=" + std::to_string(display.tcpPort()) +
        " KAVELIN_DISCOVERY_ADDRESS=" + discovery);

    if (o.qrCodePath) kvdisplay::showQRCode(simulated, *o.qrCodePath, o.bindAddress, o.uid);

    bool readKeys = mayReadKeys();
    simulated.log(readKeys ? kvdisplay::keyHelp()
                           : "keys are off here (no terminal to read); Ctrl-C or SIGTERM ends it");
    std::optional<kvdisplay::KeysWithoutReturn> keys;
    // Raw key mode lives in this optional until main returns, when its destructor puts the
    // terminal back.
    if (readKeys) keys.emplace();
    for (bool running = true; running;) {
        pollfd waits[2] = {{signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // Without keys only the signal descriptor is polled; -1 waits with no timeout, and EINTR
        // just retries.
        if (poll(waits, readKeys ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            std::perror("kavelin-display: poll");
            break;
        }
        // A pending signal is handled before typed keys, so a stop wins even when both are ready.
        if (waits[0].revents != 0) {
            signalfd_siginfo info{};
            if (read(signals, &info, sizeof info) == sizeof info)
                simulated.log(std::string("stopping on ") + sigdescr_np(static_cast<int>(info.ssi_signo)));
            break;
        }
        if (readKeys && waits[1].revents != 0) {
            char typed[64];
            const ssize_t count = read(STDIN_FILENO, typed, sizeof typed);
            // A result of 0 is end of input: standard input leaves the poll, which would otherwise
            // report it ready on every pass.
            if (count <= 0) {
                readKeys = false;
                simulated.log("standard input closed: keys are off; Ctrl-C or SIGTERM ends the display");
                continue;
            }
            // Each byte is one key; after 'q' the remaining bytes of the read are not run.
            for (ssize_t i = 0; i < count && running; ++i)
                running = kvdisplay::runKeyCommand(simulated, typed[i]);
        }
    }
    // The display stops before simulated is destroyed at return, because its responders use that
    // object.
    display.stop();
    simulated.log("stopped");
    close(signals);
    return 0;
}
