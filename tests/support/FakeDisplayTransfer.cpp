#include "support/FakeDisplayTransfer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "support/FakeDisplayDataHeader.h"

namespace kvtest {

namespace {

constexpr int64_t kCategory = 5;
// How long a data listener waits for the app to connect, and a data connection for the app's next bytes.
constexpr int kDataWaitMs = 60000;
constexpr size_t kChunk = 64 * 1024;

// A listening TCP socket on the address and a port of the system's choice; -1 on failure.
int listenOn(const std::string& address, bool smallReceiveBuffer, uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (smallReceiveBuffer) {
        // Inherited by the accepted connection: keeps what the app can push ahead of a paused reader small.
        int size = 64 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    socklen_t length = sizeof local;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(local.sin_port);
    return fd;
}

uint64_t numberOf(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end()) return 0;
    if (found->is_number_unsigned()) return found->get<uint64_t>();
    if (found->is_number_integer()) return static_cast<uint64_t>(std::max<int64_t>(0, found->get<int64_t>()));
    return 0;
}

std::string textOf(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

struct FakeDisplayTransfer::State {
    FakeDisplay* display = nullptr;
    AppEndpoint app;

    mutable std::mutex mutex;
    std::condition_variable changed;
    UploadScript uploadScript;
    UploadEndedHandler uploadEnded;
    FetchScript fetchScript;
    OperationScript operationScript;
    std::filesystem::path slideFolder;
    std::vector<Upload> uploads;
    std::vector<Fetch> fetches;
    std::vector<json> operations;
    bool released = false;
    bool fetchesReleased = false;
    size_t fetchConnections = 0;
    bool stopping = false;
    std::vector<std::thread> threads;
    int stopPipe[2] = {-1, -1};

    ~State() {
        if (stopPipe[0] >= 0) ::close(stopPipe[0]);
        if (stopPipe[1] >= 0) ::close(stopPipe[1]);
    }

    bool sendJson(const json& object) {
        return display->sendTcp(FakeDisplay::jsonEnvelope(object), app.host, app.tcpPort);
    }

    // Waits until `fd` can be read (or written); false when stopping or after the time-out.
    bool wait(int fd, short events, int timeoutMs = kDataWaitMs) {
        pollfd fds[2] = {{fd, events, 0}, {stopPipe[0], POLLIN, 0}};
        for (;;) {
            const int n = ::poll(fds, 2, timeoutMs);
            if (n < 0 && errno == EINTR) continue;
            return n > 0 && fds[1].revents == 0 && fds[0].revents != 0;
        }
    }

    bool readExact(int fd, uint8_t* buffer, size_t length) {
        size_t done = 0;
        while (done < length) {
            if (!wait(fd, POLLIN)) return false;
            const ssize_t n = ::recv(fd, buffer + done, length - done, 0);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    bool sendAll(int fd, const uint8_t* data, size_t length) {
        size_t done = 0;
        while (done < length) {
            if (!wait(fd, POLLOUT)) return false;
            const ssize_t n = ::send(fd, data + done, length - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Accepts the one connection of a data listener and reads its [length][header].
    int acceptWithHeader(int listener, uint16_t& headerLength, std::optional<json>& header) {
        const bool ready = wait(listener, POLLIN);
        const int fd = ready ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        ::close(listener);
        if (fd < 0) return -1;
        Bytes frame(2);
        if (!readExact(fd, frame.data(), 2)) {
            ::close(fd);
            return -1;
        }
        frame.resize(dataConnectionHeaderSize(frame.data()));
        if (!readExact(fd, frame.data() + 2, frame.size() - 2)) {
            ::close(fd);
            return -1;
        }
        auto read = readDataConnectionHeader(frame.data(), frame.size());
        headerLength = read->length;
        header = std::move(read->header);
        return fd;
    }

    void spawn(std::function<void()> work) {
        std::lock_guard lock(mutex);
        if (stopping) return;
        threads.emplace_back(std::move(work));
    }

    // --- Uploads

    void onUploadRequest(const json& request) {
        UploadAnswer answer;
        {
            std::lock_guard lock(mutex);
            if (uploadScript) answer = uploadScript(request);
        }
        const std::string transmitID = textOf(request, "transmitID");
        if (answer.answer == Answer::silent) return;
        if (answer.answer == Answer::refuse) {
            sendJson({{"act", kCategory}, {"cmd", 2}, {"transmitID", transmitID}, {"resulttype", 0},
                      {"failreason", answer.failReason}});
            return;
        }
        uint16_t port = 0;
        const int listener = listenOn(display->bindAddress(), answer.pauseAfter.has_value(), port);
        if (listener < 0) return;
        size_t index = 0;
        {
            std::lock_guard lock(mutex);
            index = uploads.size();
            uploads.push_back(Upload{request, std::nullopt, 0, {}, 0, false, false, {}});
        }
        spawn([this, listener, index, answer, request] { receiveUpload(listener, index, answer, request); });
        sendJson({{"act", kCategory},
                  {"cmd", 2},
                  {"transmitID", transmitID},
                  {"resulttype", 1},
                  {"failreason", 0},
                  {"listeningport", port},
                  {"startposition", answer.startPosition}});
    }

    void receiveUpload(int listener, size_t index, UploadAnswer answer, json request) {
        uint16_t headerLength = 0;
        std::optional<json> header;
        const int fd = acceptWithHeader(listener, headerLength, header);
        const uint64_t size = numberOf(request, "filesize");
        const uint64_t expected = size > answer.startPosition ? size - answer.startPosition : 0;
        uint64_t received = 0;
        bool complete = false;
        if (fd >= 0) {
            {
                std::lock_guard lock(mutex);
                uploads[index].header = header;
                uploads[index].headerLength = headerLength;
            }
            changed.notify_all();
            std::vector<uint8_t> buffer(kChunk);
            int out = -1;
            std::string saveError;
            if (!answer.saveTo.empty()) {
                const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (answer.startPosition == 0 ? O_TRUNC : 0);
                out = ::open(answer.saveTo.c_str(), flags, 0644);
                if (out < 0) saveError = std::string("cannot open the file: ") + std::strerror(errno);
            }
            complete = received >= expected;
            while (!complete && saveError.empty()) {
                if (answer.pauseAfter && received >= *answer.pauseAfter) {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [this] { return released || stopping; });
                    if (stopping) break;
                }
                if (!wait(fd, POLLIN)) break;
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                if (out >= 0 && !writeAt(out, buffer.data(), static_cast<size_t>(n), answer.startPosition + received)) {
                    saveError = std::string("cannot write the file: ") + std::strerror(errno);
                    break;
                }
                received += static_cast<uint64_t>(n);
                {
                    std::lock_guard lock(mutex);
                    uploads[index].received = received;
                    if (answer.keepBytes) {
                        auto& bytes = uploads[index].bytes;
                        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
                    }
                }
                changed.notify_all();
                complete = received >= expected;
            }
            if (out >= 0 && ::close(out) != 0 && saveError.empty())
                saveError = std::string("cannot write the file: ") + std::strerror(errno);
            complete = complete && saveError.empty();
            ::close(fd);
            std::lock_guard lock(mutex);
            uploads[index].saveError = saveError;
        }
        Upload ended;
        UploadEndedHandler handler;
        {
            std::lock_guard lock(mutex);
            uploads[index].ended = true;
            uploads[index].complete = complete;
            ended = uploads[index];
            handler = uploadEnded;
        }
        changed.notify_all();
        if (handler) handler(ended);
        if (complete && answer.finishResult) {
            sendJson({{"act", kCategory}, {"cmd", 4}, {"transmitID", textOf(request, "transmitID")},
                      {"resulttype", *answer.finishResult}});
        }
    }

    static bool writeAt(int fd, const uint8_t* data, size_t length, uint64_t offset) {
        while (length > 0) {
            const ssize_t n = ::pwrite(fd, data, length, static_cast<off_t>(offset));
            if (n <= 0) return false;
            data += n;
            length -= static_cast<size_t>(n);
            offset += static_cast<uint64_t>(n);
        }
        return true;
    }

    // --- Fetches

    std::filesystem::path fileFor(const std::string& remotePath) {
        std::lock_guard lock(mutex);
        return slideFolder / std::filesystem::path(remotePath).relative_path();
    }

    void onFetchRequest(const json& request) {
        std::filesystem::path file = fileFor(textOf(request, "filename"));
        std::error_code code;
        bool exists = std::filesystem::is_regular_file(file, code);
        FetchAnswer answer;
        if (!exists) answer.answer = Answer::refuse;
        {
            std::lock_guard lock(mutex);
            if (fetchScript) answer = fetchScript(request);
        }
        if (!answer.file.empty()) {
            file = answer.file;
            exists = std::filesystem::is_regular_file(file, code);
        }
        const std::string transmitID = textOf(request, "transmitID");
        if (answer.answer == Answer::silent) return;
        if (answer.answer == Answer::refuse) {
            sendJson({{"act", kCategory}, {"cmd", 6}, {"transmitID", transmitID}, {"resulttype", 0},
                      {"failreason", answer.failReason}});
            return;
        }
        const uint64_t size = exists ? std::filesystem::file_size(file, code) : 0;
        uint16_t port = 0;
        const int listener = listenOn(display->bindAddress(), false, port);
        if (listener < 0) return;
        size_t index = 0;
        {
            std::lock_guard lock(mutex);
            index = fetches.size();
            fetches.push_back(Fetch{request, std::nullopt, 0, 0, false});
        }
        spawn([this, listener, index, answer, file, size] { serveFetch(listener, index, answer, file, size); });
        sendJson({{"act", kCategory},
                  {"cmd", 6},
                  {"transmitID", transmitID},
                  {"resulttype", 1},
                  {"failreason", 0},
                  {"listeningport", port},
                  {"filesize", answer.announcedSize.value_or(size)}});
    }

    void serveFetch(int listener, size_t index, FetchAnswer answer, std::filesystem::path file, uint64_t size) {
        uint16_t headerLength = 0;
        std::optional<json> header;
        const int fd = acceptWithHeader(listener, headerLength, header);
        uint64_t sent = 0;
        if (fd >= 0) {
            {
                std::lock_guard lock(mutex);
                fetches[index].header = header;
                fetches[index].connectionOrder = ++fetchConnections;
            }
            changed.notify_all();
            if (answer.hold) {
                std::unique_lock lock(mutex);
                changed.wait(lock, [this] { return fetchesReleased || stopping; });
            }
            const uint64_t start = header ? numberOf(*header, "startposition") : 0;
            uint64_t end = size;
            if (answer.sendLimit) end = std::min(end, start + *answer.sendLimit);
            const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            std::vector<uint8_t> buffer(kChunk);
            bool ok = in >= 0;
            for (uint64_t at = start; ok && at < end;) {
                const ssize_t n = ::pread(in, buffer.data(), static_cast<size_t>(std::min<uint64_t>(kChunk, end - at)),
                                          static_cast<off_t>(at));
                ok = n > 0 && sendAll(fd, buffer.data(), static_cast<size_t>(n));
                if (ok) {
                    at += static_cast<uint64_t>(n);
                    sent += static_cast<uint64_t>(n);
                }
            }
            if (in >= 0) ::close(in);
            if (ok && answer.extraBytes > 0) {
                std::vector<uint8_t> extra(answer.extraBytes, 0xEE);
                if (sendAll(fd, extra.data(), extra.size())) sent += extra.size();
            }
            // Let the app read everything before the connection goes.
            ::shutdown(fd, SHUT_WR);
            uint8_t drain[256];
            while (wait(fd, POLLIN) && ::recv(fd, drain, sizeof drain, 0) > 0) {
            }
            ::close(fd);
        }
        {
            std::lock_guard lock(mutex);
            fetches[index].bytesSent = sent;
            fetches[index].ended = true;
        }
        changed.notify_all();
    }

    // --- Open and delete

    void onOperation(const json& request) {
        std::optional<int64_t> result = 0;
        {
            std::lock_guard lock(mutex);
            operations.push_back(request);
            if (operationScript) result = operationScript(request);
        }
        changed.notify_all();
        if (!result) return;
        sendJson({{"act", kCategory},
                  {"cmd", 8},
                  {"filename", textOf(request, "filename")},
                  {"operationtype", numberOf(request, "operationtype")},
                  {"operationresult", *result}});
    }
};

FakeDisplayTransfer::FakeDisplayTransfer(FakeDisplay& display, AppEndpoint app) : state_(std::make_shared<State>()) {
    state_->display = &display;
    state_->app = std::move(app);
    if (::pipe2(state_->stopPipe, O_CLOEXEC) != 0) state_->stopPipe[0] = state_->stopPipe[1] = -1;
    std::weak_ptr<State> weak = state_;
    display.onJson(kCategory, 1, [weak](FakeDisplay&, const FakeDisplay::Message& message) {
        if (auto state = weak.lock(); state && message.json) state->onUploadRequest(*message.json);
    });
    display.onJson(kCategory, 5, [weak](FakeDisplay&, const FakeDisplay::Message& message) {
        if (auto state = weak.lock(); state && message.json) state->onFetchRequest(*message.json);
    });
    display.onJson(kCategory, 7, [weak](FakeDisplay&, const FakeDisplay::Message& message) {
        if (auto state = weak.lock(); state && message.json) state->onOperation(*message.json);
    });
}

FakeDisplayTransfer::~FakeDisplayTransfer() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        threads = std::move(state_->threads);
    }
    state_->changed.notify_all();
    if (state_->stopPipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(state_->stopPipe[1], &byte, 1);
    }
    for (auto& thread : threads) thread.join();
}

void FakeDisplayTransfer::setUploadScript(UploadScript script) {
    std::lock_guard lock(state_->mutex);
    state_->uploadScript = std::move(script);
}

void FakeDisplayTransfer::setUploadEndedHandler(UploadEndedHandler handler) {
    std::lock_guard lock(state_->mutex);
    state_->uploadEnded = std::move(handler);
}

std::vector<FakeDisplayTransfer::Upload> FakeDisplayTransfer::uploads() const {
    std::lock_guard lock(state_->mutex);
    return state_->uploads;
}

std::vector<nlohmann::json> FakeDisplayTransfer::uploadRequests() const {
    std::vector<json> out;
    for (auto& message : state_->display->messages())
        if (message.isJson(kCategory, 1)) out.push_back(*message.json);
    return out;
}

std::optional<FakeDisplayTransfer::Upload> FakeDisplayTransfer::waitForUploadEnd(const std::string& transmitID,
                                                                                 Seconds timeout) {
    std::optional<Upload> found;
    platform::foundation::RunLoop::main().runUntil(
        [&] {
            std::lock_guard lock(state_->mutex);
            for (const auto& upload : state_->uploads) {
                if (textOf(upload.request, "transmitID") == transmitID && upload.ended) {
                    found = upload;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

bool FakeDisplayTransfer::waitForUploadBytes(const std::string& transmitID, uint64_t count, Seconds timeout) {
    return platform::foundation::RunLoop::main().runUntil(
        [&] {
            std::lock_guard lock(state_->mutex);
            for (const auto& upload : state_->uploads) {
                if (textOf(upload.request, "transmitID") == transmitID && upload.received >= count) return true;
            }
            return false;
        },
        timeout);
}

void FakeDisplayTransfer::releaseUploads() {
    {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
    }
    state_->changed.notify_all();
}

void FakeDisplayTransfer::setSlideFolder(std::filesystem::path folder) {
    std::lock_guard lock(state_->mutex);
    state_->slideFolder = std::move(folder);
}

void FakeDisplayTransfer::setFetchScript(FetchScript script) {
    std::lock_guard lock(state_->mutex);
    state_->fetchScript = std::move(script);
}

void FakeDisplayTransfer::releaseFetches() {
    {
        std::lock_guard lock(state_->mutex);
        state_->fetchesReleased = true;
    }
    state_->changed.notify_all();
}

bool FakeDisplayTransfer::waitForFetchHeaders(size_t count, Seconds timeout) {
    return platform::foundation::RunLoop::main().runUntil(
        [&] {
            std::lock_guard lock(state_->mutex);
            size_t read = 0;
            for (const auto& fetch : state_->fetches) read += fetch.header ? 1 : 0;
            return read >= count;
        },
        timeout);
}

std::vector<FakeDisplayTransfer::Fetch> FakeDisplayTransfer::fetches() const {
    std::lock_guard lock(state_->mutex);
    return state_->fetches;
}

std::vector<nlohmann::json> FakeDisplayTransfer::fetchRequests() const {
    std::vector<json> out;
    for (auto& message : state_->display->messages())
        if (message.isJson(kCategory, 5)) out.push_back(*message.json);
    return out;
}

bool FakeDisplayTransfer::waitForFetchesEnded(size_t count, Seconds timeout) {
    return platform::foundation::RunLoop::main().runUntil(
        [&] {
            std::lock_guard lock(state_->mutex);
            size_t ended = 0;
            for (const auto& fetch : state_->fetches) ended += fetch.ended ? 1 : 0;
            return ended >= count;
        },
        timeout);
}

void FakeDisplayTransfer::setOperationScript(OperationScript script) {
    std::lock_guard lock(state_->mutex);
    state_->operationScript = std::move(script);
}

std::vector<nlohmann::json> FakeDisplayTransfer::operations() const {
    std::lock_guard lock(state_->mutex);
    return state_->operations;
}

std::vector<nlohmann::json> FakeDisplayTransfer::waitForOperations(size_t count, Seconds timeout) {
    platform::foundation::RunLoop::main().runUntil(
        [&] {
            std::lock_guard lock(state_->mutex);
            return state_->operations.size() >= count;
        },
        timeout);
    return operations();
}

bool FakeDisplayTransfer::sendJson(const json& object) { return state_->sendJson(object); }

}  // namespace kvtest
