#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "transfer/KVSendFileInfo.h"
#include "transfer/SendFileInfoCDModel.h"

struct sqlite3;

// The persistent transfer list: "Kavelin_CDDatabase.sqlite" in the Documents folder, one row per stored
// upload record, queried by the display's uid. Statements use bound parameters only; the schema version
// is kept in PRAGMA user_version. Failures are logged and leave the list empty; the user is not told.
// Thread-safe: the store's own thread does all its work, one call at a time, so that the records of a
// reload are made where the memory of the records before them went back to (a reload of thousands of
// records on a fresh worker thread spent most of its time getting new memory).
class KVCoreDataManager : public std::enable_shared_from_this<KVCoreDataManager> {
public:
    // The version of the table layout this build writes.
    static constexpr int kSchemaVersion = 1;

    // The process-wide store at persistentStorePath(), opened on first use.
    static KVCoreDataManager& sharedInstance();
    static std::shared_ptr<KVCoreDataManager> create(std::filesystem::path storePath = persistentStorePath());
    // <Documents>/Kavelin_CDDatabase.sqlite
    static std::filesystem::path persistentStorePath();

    explicit KVCoreDataManager(std::filesystem::path storePath);
    ~KVCoreDataManager();
    KVCoreDataManager(const KVCoreDataManager&) = delete;
    KVCoreDataManager& operator=(const KVCoreDataManager&) = delete;

    // Adds one row for the record under the display's uid.
    void insertSendFileInfoToCD(const KVSendFileInfo& info, const std::string& serverID);
    // The records stored for the display, in the order they were stored; none when the read failed.
    std::optional<std::vector<KVSendFileInfoPtr>> readSendFileInfoArrayFromCDWithServerID(const std::string& serverID);
    // Removes the display's rows.
    void clearSendFileInfoInCDWithServerID(const std::string& serverID);
    // Replaces the display's rows by these, in one transaction: all or nothing. False when it failed.
    bool replaceSendFileInfosInCD(const std::vector<SendFileInfoCDModel>& models, const std::string& serverID);

    const std::filesystem::path& storePath() const { return storePath_; }

private:
    // Opens the store and brings its schema up to date; false (logged) when it cannot.
    bool open();
    bool execute(const char* sql);
    // Inserts the rows under the display's uid with one statement; false (logged) at the first failure.
    bool insertModels(const std::vector<SendFileInfoCDModel>& models, const std::string& serverID);
    bool deleteRows(const std::string& serverID);
    std::optional<std::vector<KVSendFileInfoPtr>> readRecords(const std::string& serverID);

    const std::filesystem::path storePath_;
    const std::shared_ptr<platform::foundation::SerialQueue> queue_;
    // Only on the queue.
    sqlite3* db_ = nullptr;
    bool openFailed_ = false;
};
