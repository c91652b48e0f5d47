/*
 * Fakes the display's file transfers of category 5: uploads from the app (1), fetches by the app
 * (5) and open or delete operations (7). State lives behind a shared_ptr; the display's handlers
 * hold only a weak pointer. Upload connections arrive on two session-wide ports served by an asio
 * io thread, where a DataConnection reads the header, matches it to an ExpectedUpload by transmit
 * id and port, and hands the socket to an UploadConnection. Each fetch gets its own listener and a
 * blocking thread. Tests read copies under the mutex or wait through the main run loop.
 */
#include "support/FakeDisplayTransfer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "support/FakeDisplayDataHeader.h"

namespace kvtest {

namespace {

// The category of every request handled and every answer sent here.
constexpr int64_t kCategory = 5;
// How long a data listener waits for the app to connect, and a data connection for the app's next bytes.
constexpr int kDataWaitMs = 60000;
// The block a fetch reads from its file and sends at a time.
constexpr size_t kChunk = 64 * 1024;
// An upload is read in blocks this large, as a plain reader would (the transfer bench's reference).
constexpr size_t kReceiveBlock = 256 * 1024;

// A listening TCP socket on the address and a port of the system's choice; -1 on failure.
int listenOn(const std::string& address, bool smallReceiveBuffer, uint16_t& port) {
    // SOCK_CLOEXEC keeps the listener from leaking into any child process.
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
    // The address was zero-initialised, so its port is 0 and the system chooses one; getsockname
    // reads the chosen port back.
    socklen_t length = sizeof local;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        ::close(fd);
        return -1;
    }
    // The port is only written on success; on failure the caller's value is left as it was.
    port = ntohs(local.sin_port);
    return fd;
}

uint64_t numberOf(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end()) return 0;
    if (found->is_number_unsigned()) return found->get<uint64_t>();
    // A negative integer reads as 0; any other kind of member reads as 0 as well.
    if (found->is_number_integer()) return static_cast<uint64_t>(std::max<int64_t>(0, found->get<int64_t>()));
    return 0;
}

std::string textOf(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

struct FakeDisplayTransfer::State {
    // One upload's data connection, from its header to its last byte, on the io thread.
    struct UploadConnection : std::enable_shared_from_this<UploadConnection> {
        // The idle timer runs on the same io context as the socket, so its handler and the read
        // handlers share the io thread.
        UploadConnection(State& state, asio::ip::tcp::socket socket, size_t index, UploadAnswer answer)
            : state(state), socket(std::move(socket)), idle(state.io), index(index), answer(std::move(answer)) {}
        ~UploadConnection() {
            if (out >= 0) ::close(out);
        }

        // The connection's [length][header] were read (`frame`): the file's bytes follow.
        void begin(Bytes frame) {
            auto read = readDataConnectionHeader(frame.data(), frame.size());
            headerRead = true;
            json request;
            {
                std::lock_guard lock(state.mutex);
                state.uploads[index].header = read->header;
                state.uploads[index].headerLength = read->length;
                request = state.uploads[index].request;
            }
            // Wakes anyone waiting on changed now that the header is recorded.
            state.changed.notify_all();
            const uint64_t size = numberOf(request, "filesize");
            // Counted from the answer's start position: a 1000-byte file resumed at 400 expects
            // 600 bytes; a start at or past the size expects 0, and the first readSome ends the
            // upload at once as complete.
            expectedBytes = size > answer.startPosition ? size - answer.startPosition : 0;
            if (!answer.saveTo.empty()) {
                // O_TRUNC only for a fresh upload: a resumed one keeps the bytes already on disk,
                // and writes land at their offsets through pwrite.
                const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (answer.startPosition == 0 ? O_TRUNC : 0);
                out = ::open(answer.saveTo.c_str(), flags, 0644);
                // A file that cannot be opened ends the upload as incomplete, with the reason
                // recorded as its save error.
                if (out < 0) return end(std::string("cannot open the file: ") + std::strerror(errno));
            }
            buffer.resize(kReceiveBlock);
            lastRead = std::chrono::steady_clock::now();
            // The idle watch is armed before the first read, so a connection that never sends a
            // byte is also closed.
            watchIdle(lastRead);
            readSome();
        }

        // A reader gives up when the app sends nothing for as long as a listener waits. One timer for the
        // whole connection, looked at when it expires, instead of one set anew for every read.
        void watchIdle(std::chrono::steady_clock::time_point from) {
            idle.expires_at(from + std::chrono::milliseconds(kDataWaitMs));
            // Holds only a weak pointer, so the timer never keeps an ended connection alive.
            idle.async_wait([weak = weak_from_this()](std::error_code ec) {
                auto self = weak.lock();
                // A cancel, which end() does, arrives with an error code and stops the watch.
                if (ec || !self || self->ended) return;
                // Judged against the last read at expiry time: if the last read came 50 s after
                // arming, the timer fires at 60 s, sees 10 s of quiet and is set again to expire
                // at 110 s.
                const bool quiet = std::chrono::steady_clock::now() - self->lastRead >= std::chrono::milliseconds(kDataWaitMs);
                // A paused reader is never closed for quiet. Closing the socket makes the pending
                // read fail, which ends the upload.
                if (quiet && !self->paused) {
                    self->socket.close(ec);
                    return;
                }
                self->watchIdle(self->paused ? std::chrono::steady_clock::now() : self->lastRead);
            });
        }

        void readSome() {
            // Stops before reading again once the expected bytes are in, so bytes past the
            // announced size are never read.
            if (received >= expectedBytes) return end({});
            // Checked only between reads, so received can pass pauseAfter by up to one block: a
            // pause at 100000 bytes may take effect at 262144.
            if (answer.pauseAfter && received >= *answer.pauseAfter) {
                std::lock_guard lock(state.mutex);
                // released is read under the mutex releaseUploads sets it under, so a reader
                // either reads on or is in paused before the posted resumePaused takes the set.
                if (!state.released) {
                    paused = true;
                    // The set holds the connection alive while it has no read pending.
                    state.paused.insert(shared_from_this());
                    return;
                }
            }
            paused = false;
            // The handler holds a shared pointer, keeping the connection alive while its read is
            // outstanding; one read is in flight at a time.
            socket.async_read_some(asio::buffer(buffer), [self = shared_from_this()](std::error_code ec, size_t n) {
                // A read error or end of stream ends the upload; end() decides from the counts
                // whether it was complete.
                if (ec || n == 0) return self->end({});
                self->lastRead = std::chrono::steady_clock::now();
                self->take(n);
            });
        }

        void take(size_t n) {
            // Written at the start position plus what came so far, so a resumed upload lands at
            // its place in the file.
            if (out >= 0 && !writeAt(out, buffer.data(), n, answer.startPosition + received))
                return end(std::string("cannot write the file: ") + std::strerror(errno));
            received += n;
            {
                std::lock_guard lock(state.mutex);
                state.uploads[index].received = received;
                // With keepBytes every received byte is copied into the upload's record, so the
                // record grows with the upload.
                if (answer.keepBytes) {
                    auto& bytes = state.uploads[index].bytes;
                    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
                }
            }
            state.changed.notify_all();
            readSome();
        }

        void end(std::string saveError) {
            // end() can be reached from a read error, an idle close, a write failure or the count
            // being reached; only the first call acts.
            if (ended) return;
            ended = true;
            // An error closing the saved file is reported only when no earlier save error was
            // recorded.
            if (out >= 0 && ::close(out) != 0 && saveError.empty())
                saveError = std::string("cannot write the file: ") + std::strerror(errno);
            out = -1;
            std::error_code ignored;
            idle.cancel();
            socket.close(ignored);
            // Complete needs the header, every expected byte and no save error.
            const bool complete = headerRead && received >= expectedBytes && saveError.empty();
            state.uploadEnded(index, complete, std::move(saveError), answer.finishResult);
        }

        State& state;
        asio::ip::tcp::socket socket;
        asio::steady_timer idle;
        std::chrono::steady_clock::time_point lastRead;
        std::vector<uint8_t> buffer;
        size_t index = 0;
        UploadAnswer answer;
        uint64_t expectedBytes = 0;
        uint64_t received = 0;
        bool headerRead = false;
        bool paused = false;
        bool ended = false;
        // -1 when nothing is being saved or the file has been closed.
        int out = -1;
    };

    // A connection to a data port whose header has not been read yet: the header names the upload.
    struct DataConnection : std::enable_shared_from_this<DataConnection> {
        DataConnection(State& state, asio::ip::tcp::socket socket) : state(state), socket(std::move(socket)) {}

        // The first two bytes give the header's size; dataConnectionHeaderSize turns them into the
        // whole frame's length, prefix included.
        void readLength() {
            frame.resize(2);
            asio::async_read(socket, asio::buffer(frame), [self = shared_from_this()](std::error_code ec, size_t) {
                // On an error nothing keeps the connection alive once the handler returns, so it
                // is dropped with its socket.
                if (ec) return;
                self->frame.resize(dataConnectionHeaderSize(self->frame.data()));
                self->readHeader();
            });
        }

        void readHeader() {
            asio::async_read(socket, asio::buffer(frame.data() + 2, frame.size() - 2),
                             [self = shared_from_this()](std::error_code ec, size_t) {
                                 if (ec) return;
                                 // The local port shows which data port the connection came in on,
                                 // which decides the upload it may belong to.
                                 const uint16_t port = self->socket.local_endpoint(ec).port();
                                 if (ec) return;
                                 // Socket and frame move on to the upload; this object is released
                                 // when the handler returns.
                                 self->state.dataConnectionArrived(std::move(self->socket), port,
                                                                   std::move(self->frame));
                             });
        }

        State& state;
        asio::ip::tcp::socket socket;
        Bytes frame;
    };

    // An accepted upload whose data connection has not come yet, on the port its answer named.
    struct ExpectedUpload {
        // The upload's index into uploads.
        size_t index = 0;
        UploadAnswer answer;
        // Shared with the wait handler, so the timer outlives this entry when it is taken out.
        std::shared_ptr<asio::steady_timer> deadline;
        // The port the answer named; a connection is matched to it by the port it arrives on.
        uint16_t port = 0;
    };

    // Every upload's data connection runs on this one thread. The display listens for them on one port
    // for the whole session (and on a second one with a small receive buffer, for uploads it holds back)
    // and tells them apart by the transmit id of their header: a listener of its own for each file would
    // take a fresh port from the system each time, and after some thousand uploads in a minute (each
    // leaves its connections waiting out their close on local ports) the system has none left to give.
    asio::io_context io;
    // Keeps io.run() from returning while no work is queued; stopIo resets it.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::thread ioThread;
    std::optional<asio::ip::tcp::acceptor> dataAcceptor;
    std::optional<asio::ip::tcp::acceptor> pausedDataAcceptor;
    uint16_t dataPort = 0;
    uint16_t pausedDataPort = 0;
    // transmit id → the accepted uploads under it whose connection has not come, oldest first (under
    // mutex). A connection goes to the latest of those answered with the port it came on.
    std::map<std::string, std::vector<ExpectedUpload>> expected;
    // Readers held back until releaseUploads() (io thread).
    std::set<std::shared_ptr<UploadConnection>> paused;
    // A slow display: upload requests are answered one at a time, each this long after the one before.
    Seconds answerDelay{0};
    // Requests queued for answerSlowly, under mutex, oldest first.
    std::deque<json> requestsToAnswer;
    std::condition_variable requestsToAnswerChanged;
    std::thread answerThread;
    // The display's finish results go out on a thread of their own, so that a slow app never holds up the
    // io thread.
    std::deque<json> finishResults;
    std::condition_variable finishResultsChanged;
    std::thread finishResultThread;

    // Set once by the constructor before any handler or thread can use it.
    FakeDisplay* display = nullptr;
    AppEndpoint app;

    // Guards the queues above and the records and scripts below; changed is notified when a record
    // moves or a release comes.
    mutable std::mutex mutex;
    std::condition_variable changed;
    UploadScript uploadScript;
    UploadEndedHandler uploadEndedHandler;
    FetchScript fetchScript;
    OperationScript operationScript;
    std::filesystem::path slideFolder;
    std::vector<Upload> uploads;
    std::vector<Fetch> fetches;
    std::vector<json> operations;
    // Once set it stays set: no later upload pauses.
    bool released = false;
    bool fetchesReleased = false;
    // Counts fetch connections as their headers come, giving each Fetch its connectionOrder from
    // 1.
    size_t fetchConnections = 0;
    bool stopping = false;
    std::vector<std::thread> threads;
    // A byte written here at destruction wakes every poll in wait() for good.
    int stopPipe[2] = {-1, -1};

    ~State() {
        if (stopPipe[0] >= 0) ::close(stopPipe[0]);
        if (stopPipe[1] >= 0) ::close(stopPipe[1]);
    }

    bool sendJson(const json& object) {
        // Every answer goes to the app's host at its TCP port, wrapped as a JSON envelope.
        return display->sendTcp(FakeDisplay::jsonEnvelope(object), app.host, app.tcpPort);
    }

    // Waits until `fd` can be read (or written); false when stopping or after the time-out.
    bool wait(int fd, short events, int timeoutMs = kDataWaitMs) {
        pollfd fds[2] = {{fd, events, 0}, {stopPipe[0], POLLIN, 0}};
        for (;;) {
            // Polls the connection and the stop pipe together; an interrupted poll starts again
            // with the full time-out.
            const int n = ::poll(fds, 2, timeoutMs);
            if (n < 0 && errno == EINTR) continue;
            // False on time-out, on a poll error, or once the stop pipe is readable even if the
            // descriptor is ready too. Error and hang-up events count as ready, and the following
            // recv or send reports them.
            return n > 0 && fds[1].revents == 0 && fds[0].revents != 0;
        }
    }

    bool readExact(int fd, uint8_t* buffer, size_t length) {
        size_t done = 0;
        while (done < length) {
            if (!wait(fd, POLLIN)) return false;
            const ssize_t n = ::recv(fd, buffer + done, length - done, 0);
            // Zero means the peer closed before the full length came.
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    bool sendAll(int fd, const uint8_t* data, size_t length) {
        size_t done = 0;
        while (done < length) {
            if (!wait(fd, POLLOUT)) return false;
            // MSG_NOSIGNAL turns a closed peer into a failed send instead of SIGPIPE.
            const ssize_t n = ::send(fd, data + done, length - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Accepts the one connection of a data listener and reads its [length][header].
    int acceptWithHeader(int listener, uint16_t& headerLength, std::optional<json>& header) {
        const bool ready = wait(listener, POLLIN);
        // The listener is closed whether or not a connection came: each fetch listener takes one
        // connection only.
        const int fd = ready ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        ::close(listener);
        if (fd < 0) return -1;
        Bytes frame(2);
        if (!readExact(fd, frame.data(), 2)) {
            ::close(fd);
            return -1;
        }
        // The same framing as DataConnection: two-byte prefix first, then the rest of the frame.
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

    void startIo() {
        // Both data ports are opened before the io thread runs; their first accepts are queued for
        // it.
        openDataPort(dataAcceptor, false, dataPort);
        openDataPort(pausedDataAcceptor, true, pausedDataPort);
        // The work guard is placed before run(), so run() does not return at once for lack of
        // work.
        work.emplace(asio::make_work_guard(io));
        ioThread = std::thread([this] { io.run(); });
        finishResultThread = std::thread([this] { sendFinishResults(); });
        // The finish-result and answer threads leave only when stopping is set, which the
        // destructor does before stopIo.
        answerThread = std::thread([this] { answerSlowly(); });
    }

    void stopIo() {
        work.reset();
        io.stop();
        // Joined after io.stop(), so no io handler can run while the other threads are stopped.
        if (ioThread.joinable()) ioThread.join();
        // Notified after the io thread ends; both threads see stopping already set and return.
        finishResultsChanged.notify_all();
        if (finishResultThread.joinable()) finishResultThread.join();
        requestsToAnswerChanged.notify_all();
        if (answerThread.joinable()) answerThread.join();
    }

    // A data port, accepting on the io thread; none (port 0) when the system gives no port.
    void openDataPort(std::optional<asio::ip::tcp::acceptor>& acceptor, bool smallReceiveBuffer, uint16_t& port) {
        const int fd = listenOn(display->bindAddress(), smallReceiveBuffer, port);
        std::error_code ec;
        if (fd >= 0) {
            acceptor.emplace(io);
            // Once assigned, the acceptor owns the descriptor and closes it.
            acceptor->assign(asio::ip::tcp::v4(), fd, ec);
        }
        if (fd < 0 || ec) {
            std::fprintf(stderr, "fake display: cannot listen for uploads: %s\n",
                         fd < 0 ? std::strerror(errno) : ec.message().c_str());
            // A failed assign leaves the descriptor unowned, so it is closed here.
            if (fd >= 0 && !acceptor->is_open()) ::close(fd);
            acceptor.reset();
            // A data port of 0 makes answerUploadRequest refuse the uploads that would use it.
            port = 0;
            return;
        }
        acceptData(*acceptor);
    }

    void acceptData(asio::ip::tcp::acceptor& acceptor) {
        acceptor.async_accept([this, &acceptor](std::error_code ec, asio::ip::tcp::socket socket) {
            // An abort or a closed acceptor ends the accept loop; any other error goes on
            // accepting.
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
            // Each accepted socket gets a DataConnection that keeps itself alive through its own
            // read handlers.
            if (!ec) std::make_shared<DataConnection>(*this, std::move(socket))->readLength();
            acceptData(acceptor);
        });
    }

    // A port for one upload, listening before the answer names it: for an upload sent again under its
    // transmit id while the connection of its earlier answer may still come on the shared port (the
    // header cannot tell the two apart). The acceptor goes after its one connection.
    uint16_t openOwnDataPort(bool smallReceiveBuffer) {
        uint16_t port = 0;
        const int fd = listenOn(display->bindAddress(), smallReceiveBuffer, port);
        if (fd < 0) return 0;
        auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(io);
        std::error_code ec;
        // assign returns the error it stored in ec; a set code means the descriptor was not taken.
        if (acceptor->assign(asio::ip::tcp::v4(), fd, ec)) {
            ::close(fd);
            return 0;
        }
        // Posted so the accept starts on the io thread. The handler holds the acceptor; once its
        // one accept has run, it is released and the listener closes.
        asio::post(io, [this, acceptor] {
            acceptor->async_accept([this, acceptor](std::error_code ec, asio::ip::tcp::socket socket) {
                // An accept error is dropped; the upload then ends when its deadline fires.
                if (!ec) std::make_shared<DataConnection>(*this, std::move(socket))->readLength();
            });
        });
        return port;
    }

    void sendFinishResults() {
        for (;;) {
            json message;
            {
                std::unique_lock lock(mutex);
                finishResultsChanged.wait(lock, [this] { return stopping || !finishResults.empty(); });
                // Stopping is checked before the queue: results still queued at shutdown are not
                // sent.
                if (stopping) return;
                message = std::move(finishResults.front());
                finishResults.pop_front();
            }
            // Sent with the lock released, so a slow send does not hold up other threads.
            sendJson(message);
        }
    }

    void spawn(std::function<void()> work) {
        std::lock_guard lock(mutex);
        // No thread is started once stopping is set, so the list the destructor joins is complete.
        if (stopping) return;
        threads.emplace_back(std::move(work));
    }

    // --- Uploads

    void onUploadRequest(const json& request) {
        {
            std::lock_guard lock(mutex);
            // With a delay, requests are queued and answered in arrival order by answerSlowly.
            if (answerDelay > Seconds(0)) {
                requestsToAnswer.push_back(request);
                requestsToAnswerChanged.notify_all();
                return;
            }
        }
        answerUploadRequest(request);
    }

    // The slow display's answers, one at a time, in the order the requests came.
    void answerSlowly() {
        std::unique_lock lock(mutex);
        for (;;) {
            requestsToAnswerChanged.wait(lock, [this] { return stopping || !requestsToAnswer.empty(); });
            if (stopping) return;
            // Each answer is due one delay after the previous answer went: three requests at once
            // with a 2 s delay are answered at about 2, 4 and 6 s.
            const auto due = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(answerDelay);
            // True only once stopping is set; requests still queued are then not answered.
            if (requestsToAnswerChanged.wait_until(lock, due, [this] { return stopping; })) return;
            json request = std::move(requestsToAnswer.front());
            requestsToAnswer.pop_front();
            // Unlocked while answering, since answerUploadRequest takes the mutex itself.
            lock.unlock();
            answerUploadRequest(request);
            lock.lock();
        }
    }

    void answerUploadRequest(const json& request) {
        // Without a script the answer keeps UploadAnswer's defaults.
        UploadAnswer answer;
        {
            std::lock_guard lock(mutex);
            // The script runs under the mutex, so it must not call this object's setters.
            if (uploadScript) answer = uploadScript(request);
        }
        const std::string transmitID = textOf(request, "transmitID");
        if (answer.answer == Answer::silent) return;
        // An upload that will pause is sent to the port with the small receive buffer.
        uint16_t port = answer.pauseAfter ? pausedDataPort : dataPort;
        // When an upload under the same transmit id still waits on that port, this one gets a port
        // of its own, so the two connections cannot be mistaken; no own port gives 0 and a
        // refusal.
        if (answer.answer == Answer::accept && port != 0 && awaitsConnection(transmitID, port))
            port = openOwnDataPort(answer.pauseAfter.has_value());
        // A refusal carries the answer's failReason; having no port is also answered as a refusal.
        if (answer.answer == Answer::refuse || port == 0) {
            sendJson({{"act", kCategory}, {"cmd", 2}, {"transmitID", transmitID}, {"resulttype", 0},
                      {"failreason", answer.failReason}});
            return;
        }
        auto deadline = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(kDataWaitMs));
        size_t index = 0;
        {
            std::lock_guard lock(mutex);
            // After stopping no upload is recorded or answered.
            if (stopping) return;
            index = uploads.size();
            // uploads only grows, so an index stays valid for the session.
            uploads.push_back(Upload{request, std::nullopt, 0, {}, 0, false, false, {}});
            // The upload waits for its connection as long as a reader waits for bytes. The wait starts
            // before the connection can find the upload and cancel the timer from the I/O thread.
            deadline->async_wait([this, transmitID, index](std::error_code ec) {
                // Acts only when the upload is still expected: if its connection took it first,
                // takeExpected finds nothing. A cancel arrives with an error code and does
                // nothing.
                if (!ec && takeExpected(transmitID, &index, 0)) uploadEnded(index, false, {}, std::nullopt);
            });
            // Added to expected under the same lock as the timer's start, before the answer names
            // the port.
            expected[transmitID].push_back(ExpectedUpload{index, answer, deadline, port});
        }
        // Sent after the upload is in expected, so a connection that follows at once finds it.
        sendJson({{"act", kCategory},
                  {"cmd", 2},
                  {"transmitID", transmitID},
                  {"resulttype", 1},
                  {"failreason", 0},
                  {"listeningport", port},
                  {"startposition", answer.startPosition}});
    }

    // Whether an upload under the transmit id, answered with this port, still waits for its connection.
    bool awaitsConnection(const std::string& transmitID, uint16_t port) {
        std::lock_guard lock(mutex);
        auto found = expected.find(transmitID);
        return found != expected.end() && std::any_of(found->second.begin(), found->second.end(),
                                                      [&](const auto& e) { return e.port == port; });
    }

    // Takes an accepted upload under the transmit id out of those waiting for a connection: the one of
    // `index`, or else the latest answered with `port`. Null when there is none.
    std::optional<ExpectedUpload> takeExpected(const std::string& transmitID, const size_t* index,
                                               uint16_t port) {
        std::lock_guard lock(mutex);
        auto found = expected.find(transmitID);
        if (found == expected.end()) return std::nullopt;
        auto& waiting = found->second;
        // Searched from the newest, so when two uploads wait on one port, the later answer gets
        // the connection and the older one waits out its deadline.
        const auto it = std::find_if(waiting.rbegin(), waiting.rend(), [&](const auto& e) {
            return index ? e.index == *index : e.port == port;
        });
        if (it == waiting.rend()) return std::nullopt;
        ExpectedUpload taken = std::move(*it);
        // std::next(it).base() is the forward iterator to the element it points at.
        waiting.erase(std::next(it).base());
        // An emptied entry is removed, so the map holds only transmit ids still waiting.
        if (waiting.empty()) expected.erase(found);
        return taken;
    }

    // A data connection's header came (io thread): its upload reads the file's bytes; a connection for no
    // upload the display is waiting for is closed.
    void dataConnectionArrived(asio::ip::tcp::socket socket, uint16_t port, Bytes frame) {
        auto read = readDataConnectionHeader(frame.data(), frame.size());
        const std::string transmitID = read && read->header ? textOf(*read->header, "transmitID") : std::string();
        auto upload = takeExpected(transmitID, nullptr, port);
        // A connection for no expected upload is dropped here, which closes its socket.
        if (!upload) return;
        // Cancelled so the deadline no longer ends the upload; had it fired first, it would have
        // taken the entry and this connection would have found none.
        upload->deadline->cancel();
        std::make_shared<UploadConnection>(*this, std::move(socket), upload->index, std::move(upload->answer))
            ->begin(std::move(frame));
    }

    // The upload's connection is over: recorded, told, and (when every byte came) confirmed to the app.
    void uploadEnded(size_t index, bool complete, std::string saveError, std::optional<int64_t> finishResult) {
        Upload ended;
        UploadEndedHandler handler;
        {
            std::lock_guard lock(mutex);
            uploads[index].saveError = std::move(saveError);
            uploads[index].ended = true;
            uploads[index].complete = complete;
            // Copied under the lock, so the handler gets the record outside it.
            ended = uploads[index];
            handler = uploadEndedHandler;
        }
        changed.notify_all();
        // Runs on whichever thread ended the upload: the io thread for connections, or the timer's
        // handler on the same thread.
        if (handler) handler(ended);
        // A finish result goes only for a complete upload whose answer asked for one; it is queued
        // for the finish-result thread.
        if (complete && finishResult) {
            {
                std::lock_guard lock(mutex);
                finishResults.push_back({{"act", kCategory}, {"cmd", 4}, {"transmitID", textOf(ended.request, "transmitID")},
                                         {"resulttype", *finishResult}});
            }
            finishResultsChanged.notify_all();
        }
    }

    // Paused readers read on (io thread).
    void resumePaused() {
        // The set is moved out before the loop, so a reader put back into paused cannot change the
        // set being walked.
        auto resumed = std::move(paused);
        paused.clear();
        for (const auto& connection : resumed) connection->readSome();
    }

    static bool writeAt(int fd, const uint8_t* data, size_t length, uint64_t offset) {
        while (length > 0) {
            // Writes at the given offset and loops on short writes; a zero write counts as
            // failure.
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
        // relative_path drops the leading "/", so "/abc/0001.jpg" resolves inside the slide
        // folder.
        return slideFolder / std::filesystem::path(remotePath).relative_path();
    }

    void onFetchRequest(const json& request) {
        std::filesystem::path file = fileFor(textOf(request, "filename"));
        std::error_code code;
        bool exists = std::filesystem::is_regular_file(file, code);
        FetchAnswer answer;
        // A missing file is refused by default; a fetch script may still answer otherwise.
        if (!exists) answer.answer = Answer::refuse;
        {
            std::lock_guard lock(mutex);
            // The script's answer replaces the default entirely, refusal included.
            if (fetchScript) answer = fetchScript(request);
        }
        // The script may name another file; whether it exists is checked again.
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
        // An accepted file that does not exist is announced as 0 bytes, and nothing is sent since
        // it cannot be opened.
        const uint64_t size = exists ? std::filesystem::file_size(file, code) : 0;
        uint16_t port = 0;
        // Each fetch listens on a port of its own, taken from the system.
        const int listener = listenOn(display->bindAddress(), false, port);
        // Without a port the request gets no answer at all.
        if (listener < 0) return;
        size_t index = 0;
        {
            std::lock_guard lock(mutex);
            index = fetches.size();
            fetches.push_back(Fetch{request, std::nullopt, 0, 0, false});
        }
        // The thread is started before the answer goes; the listener is already listening, and the
        // thread waits up to kDataWaitMs for the app to connect.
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
                // Numbers the fetch connections across all fetches in the order their headers
                // came.
                fetches[index].connectionOrder = ++fetchConnections;
            }
            changed.notify_all();
            // The app's header gives the offset to resume from; without one the fetch starts at 0.
            const uint64_t start = header ? numberOf(*header, "startposition") : 0;
            uint64_t end = size;
            // sendLimit caps the bytes sent from the start position, never raising the end past
            // the file's size.
            if (answer.sendLimit) end = std::min(end, start + *answer.sendLimit);
            // Held: nothing more goes out from `holdAt` on until the test releases the fetches.
            uint64_t holdAt = answer.hold ? start + answer.holdAfter : std::numeric_limits<uint64_t>::max();
            const auto holdIfDue = [&](uint64_t at) {
                if (at < holdAt) return;
                std::unique_lock lock(mutex);
                // Waits until releaseFetches or shutdown; a release covers every fetch and stays
                // in force.
                changed.wait(lock, [this] { return fetchesReleased || stopping; });
                // A fetch holds at most once.
                holdAt = std::numeric_limits<uint64_t>::max();
            };
            holdIfDue(start);
            const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            std::vector<uint8_t> buffer(kChunk);
            bool ok = in >= 0;
            for (uint64_t at = start; ok && at < end;) {
                // Each read stops at holdAt, so the pause comes exactly at the held position.
                const uint64_t upTo = std::min(end, holdAt);
                const ssize_t n = ::pread(in, buffer.data(), static_cast<size_t>(std::min<uint64_t>(kChunk, upTo - at)),
                                          static_cast<off_t>(at));
                // A read of 0 at the file's end stops the loop when the file is shorter than the
                // planned end.
                ok = n > 0 && sendAll(fd, buffer.data(), static_cast<size_t>(n));
                if (ok) {
                    at += static_cast<uint64_t>(n);
                    sent += static_cast<uint64_t>(n);
                    holdIfDue(at);
                }
            }
            if (in >= 0) ::close(in);
            // Extra bytes, all 0xEE, follow only a send that went through in full.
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
            // Recorded even when no connection came, with 0 bytes sent.
            fetches[index].bytesSent = sent;
            fetches[index].ended = true;
        }
        changed.notify_all();
    }

    // --- Open and delete

    void onOperation(const json& request) {
        // Answered with result 0 by default; a script returning nullopt sends no answer.
        std::optional<int64_t> result = 0;
        {
            std::lock_guard lock(mutex);
            // Every operation is recorded, including those left unanswered.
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
    // Without a pipe both ends are -1; poll ignores a negative descriptor, so waits then end only
    // by readiness or time-out.
    if (::pipe2(state_->stopPipe, O_CLOEXEC) != 0) state_->stopPipe[0] = state_->stopPipe[1] = -1;
    state_->startIo();
    // Handlers hold a weak pointer, so a request after destruction does nothing.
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
        // Moved out under the lock with stopping set, so spawn can add no thread afterwards.
        threads = std::move(state_->threads);
    }
    state_->changed.notify_all();
    // The io and helper threads stop before the pipe is written, then the byte wakes fetch threads
    // blocked in poll.
    state_->stopIo();
    if (state_->stopPipe[1] >= 0) {
        const char byte = 1;
        // One byte suffices: it is never read, so the pipe stays readable for every later poll.
        [[maybe_unused]] ssize_t n = ::write(state_->stopPipe[1], &byte, 1);
    }
    for (auto& thread : threads) thread.join();
}

void FakeDisplayTransfer::setUploadScript(UploadScript script) {
    std::lock_guard lock(state_->mutex);
    state_->uploadScript = std::move(script);
}

void FakeDisplayTransfer::setUploadAnswerDelay(Seconds delay) {
    std::lock_guard lock(state_->mutex);
    state_->answerDelay = delay;
}

void FakeDisplayTransfer::setUploadEndedHandler(UploadEndedHandler handler) {
    std::lock_guard lock(state_->mutex);
    state_->uploadEndedHandler = std::move(handler);
}

std::vector<FakeDisplayTransfer::Upload> FakeDisplayTransfer::uploads() const {
    std::lock_guard lock(state_->mutex);
    return state_->uploads;
}

std::vector<nlohmann::json> FakeDisplayTransfer::uploadRequests() const {
    std::vector<json> out;
    // Read from the display's message log, so requests the script left unanswered are included.
    for (auto& message : state_->display->messages())
        if (message.isJson(kCategory, 1)) out.push_back(*message.json);
    return out;
}

std::optional<FakeDisplayTransfer::Upload> FakeDisplayTransfer::waitForUploadEnd(const std::string& transmitID,
                                                                                 Seconds timeout) {
    std::optional<Upload> found;
    // Runs the main run loop until an ended upload under the id is found or the time-out passes;
    // nullopt on time-out. The earliest ended upload under the id is returned.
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
                // Any upload under the id counts, an earlier one under the same id included.
                if (textOf(upload.request, "transmitID") == transmitID && upload.received >= count) return true;
            }
            return false;
        },
        timeout);
}

void FakeDisplayTransfer::releaseUploads() {
    {
        std::lock_guard lock(state_->mutex);
        // Never reset: no upload pauses after this.
        state_->released = true;
    }
    state_->changed.notify_all();
    std::weak_ptr<State> weak = state_;
    // Posted so the paused set is taken on the io thread, where the readers run.
    asio::post(state_->io, [weak] {
        if (auto state = weak.lock()) state->resumePaused();
    });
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
        // Never reset: a fetch reaching its hold after this goes straight on.
        state_->fetchesReleased = true;
    }
    state_->changed.notify_all();
}

bool FakeDisplayTransfer::waitForFetchHeaders(size_t count, Seconds timeout) {
    return platform::foundation::RunLoop::main().runUntil(
        [&] {
            std::lock_guard lock(state_->mutex);
            size_t read = 0;
            // Counts fetches whose connection header has been read.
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
    // Returns what was recorded even when the wait timed out, so the caller checks the count.
    return operations();
}

bool FakeDisplayTransfer::sendJson(const json& object) { return state_->sendJson(object); }

}  // namespace kvtest
