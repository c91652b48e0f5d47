#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The state of one transfer.
enum KVFileState : int32_t {
    KVFileStateNew = 0,             // record made, no request sent yet
    KVFileStateRequesting = 1,      // request sent, waiting for the display's answer
    KVFileStateTransmitting = 2,    // accepted; the data connection is queued or running
    KVFileStateFinished = 3,        // all bytes transferred, or the display confirmed the file
    KVFileStateFailed = 4,          // refused, cancelled, failed, interrupted, or restored from the store
    KVFileStateRequestTimeout = 5,  // the display did not answer the request in time
};

// One file that goes between the phone and the connected display. Records are shared by reference
// between the engine, its data connections and the screens; a change made by one holder is seen by
// all. The state, sizes and positions are atomics; the texts are guarded (the transmit id changes when a
// record is sent again).
class KVTransmitFileInfo : public std::enable_shared_from_this<KVTransmitFileInfo> {
public:
    KVTransmitFileInfo() = default;
    virtual ~KVTransmitFileInfo() = default;
    KVTransmitFileInfo(const KVTransmitFileInfo&) = delete;
    KVTransmitFileInfo& operator=(const KVTransmitFileInfo&) = delete;

    int32_t fileState() const { return fileState_.load(); }
    void setFileState(int32_t state) { fileState_.store(state); }
    // Moves from `expected` to `desired` only when the record is still in `expected`.
    bool compareAndSetFileState(int32_t expected, int32_t desired) {
        return fileState_.compare_exchange_strong(expected, desired);
    }
    // Failed, unless finished: a finished record never goes back. True when the record is now failed.
    bool failUnlessFinished();
    // Finished from any other state; true only for the call that made it finished, so that a success is
    // reported once.
    bool markFinished();

    // The phone's identity sent with every request about this file.
    std::string deviceUUID() const;
    void setDeviceUUID(std::string uuid);
    // Upload: the photo-library URL of the item; download: where the finished file is placed.
    std::string filePath() const;
    void setFilePath(std::string path);
    std::string fileName() const;
    void setFileName(std::string name);
    // Names one request to the display and its answers.
    std::string transmitID() const;
    void setTransmitID(std::string transmitID);

    uint64_t fileSize() const { return fileSize_.load(); }
    void setFileSize(uint64_t size) { fileSize_.store(size); }
    // Where the data connection continues; advanced by every chunk.
    uint64_t startPosition() const { return startPosition_.load(); }
    void setStartPosition(uint64_t position) { startPosition_.store(position); }

    // Equal when the same object, or when `other` is of this record's class (or a subclass of it) and the
    // two file paths are equal. A record without a path equals only itself.
    bool isEqual(const KVTransmitFileInfo& other) const;
    // The hash of the path plus 31 (31 without a path).
    size_t hash() const;

    // The engine's count of requests made for this record: a request's time-out acts only while it is
    // still the record's latest request.
    uint64_t beginRequest() { return ++requestSerial_; }
    uint64_t currentRequest() const { return requestSerial_.load(); }

protected:
    // Whether `other` is of this record's class or of a subclass of it.
    virtual bool isKindOfReceiverClass(const KVTransmitFileInfo& other) const;

private:
    std::atomic<int32_t> fileState_{KVFileStateNew};
    std::atomic<uint64_t> fileSize_{0};
    std::atomic<uint64_t> startPosition_{0};
    std::atomic<uint64_t> requestSerial_{0};
    mutable std::mutex textMutex_;
    std::string deviceUUID_;
    std::string filePath_;
    std::string fileName_;
    std::string transmitID_;
};

using KVTransmitFileInfoPtr = std::shared_ptr<KVTransmitFileInfo>;
