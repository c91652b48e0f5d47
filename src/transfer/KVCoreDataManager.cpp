/*
 * Keeps file-transfer records in an SQLite file, grouped by server ID. Every public call runs
 * synchronously on one serial queue, so the connection and the open and failure flags are touched
 * only there. open() is called lazily on each request: it creates the file and its schema on first
 * use, and a failure is remembered, so later calls fail at once. Each row maps one-to-one to a
 * SendFileInfoCDModel. replaceSendFileInfosInCD deletes and re-inserts a server's rows inside one
 * transaction.
 */
#include "transfer/KVCoreDataManager.h"

#include <sqlite3.h>

#include "platform/foundation/AppHome.h"
#include "platform/foundation/KVLog.h"

namespace {

constexpr const char* kStoreFileName = "Kavelin_CDDatabase.sqlite";

// The attributes of SendFileInfoCDModel, one column each.
constexpr const char* kCreateSchema =
    "CREATE TABLE IF NOT EXISTS SendFileInfoCDModel ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " serverID TEXT NOT NULL,"
    " fileState INTEGER NOT NULL,"
    " deviceUUID TEXT NOT NULL,"
    " fileName TEXT NOT NULL,"
    " filePath TEXT NOT NULL,"
    " transmitID TEXT NOT NULL,"
    " fileSize INTEGER NOT NULL,"
    " startPosition INTEGER NOT NULL,"
    " transmitProgress REAL NOT NULL,"
    " fromCamera INTEGER NOT NULL,"
    " thumbnail BLOB);"
    "CREATE INDEX IF NOT EXISTS SendFileInfoCDModelServerID ON SendFileInfoCDModel(serverID);";

// A prepared statement that finalizes itself.
class Statement {
public:
    // When preparing fails, the handle stays null, and operator bool reports that.
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) statement_ = nullptr;
    }
    // sqlite3_finalize accepts a null handle and does nothing.
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return statement_ != nullptr; }
    sqlite3_stmt* get() const { return statement_; }
    // The text must stay as it is until the statement is stepped.
    void bindText(int index, const std::string& text) {
        // SQLITE_STATIC means SQLite does not copy the text, so the string must outlive the step.
        sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    const char* error() const { return sqlite3_errmsg(db_); }

private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

// A NULL column gives an empty string. The text is fetched before its byte count, which is the
// order SQLite asks for.
std::string columnText(sqlite3_stmt* statement, int column) {
    const auto* text = sqlite3_column_text(statement, column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(statement, column)))
                : std::string();
}

}  // namespace

// sharedInstance
KVCoreDataManager& KVCoreDataManager::sharedInstance() {
    // Made once and never destroyed: the engine's store blocks may run until the process ends.
    static auto* instance = new std::shared_ptr<KVCoreDataManager>(create());
    return **instance;
}

std::shared_ptr<KVCoreDataManager> KVCoreDataManager::create(std::filesystem::path storePath) {
    return std::make_shared<KVCoreDataManager>(std::move(storePath));
}

std::filesystem::path KVCoreDataManager::persistentStorePath() {
    return platform::foundation::documentsPath() / kStoreFileName;
}

KVCoreDataManager::KVCoreDataManager(std::filesystem::path storePath)
    : storePath_(std::move(storePath)), queue_(platform::foundation::SerialQueue::create("transfer.store")) {}

KVCoreDataManager::~KVCoreDataManager() {
    // The connection is closed on the queue, so this waits for any call that is still running
    // there.
    queue_->sync([this] {
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
    });
}

bool KVCoreDataManager::execute(const char* sql) {
    char* message = nullptr;
    // sqlite3_exec runs every statement in the text, in order, and allocates the error message,
    // which sqlite3_free must release (a null message is fine).
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        KVLog("transfer store: %s", message ? message : "unknown error");
        sqlite3_free(message);
        return false;
    }
    return true;
}

bool KVCoreDataManager::open() {
    if (db_) return true;
    // A failure is permanent for this object: the open is never retried.
    if (openFailed_) return false;
    std::error_code code;
    // An error from creating the folder is not acted on here; the open just below then fails and
    // logs it.
    std::filesystem::create_directories(storePath_.parent_path(), code);
    if (sqlite3_open_v2(storePath_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        KVLog("transfer store cannot be opened at %s: %s", storePath_.c_str(), db_ ? sqlite3_errmsg(db_) : "no memory");
        // The open can fail yet still hand back a handle, which must be closed.
        sqlite3_close(db_);
        db_ = nullptr;
        openFailed_ = true;
        return false;
    }
    // Waits up to 2000 ms on a locked file before a statement fails as busy.
    sqlite3_busy_timeout(db_, 2000);
    int version = -1;
    {
        Statement pragma(db_, "PRAGMA user_version;");
        if (pragma && sqlite3_step(pragma.get()) == SQLITE_ROW) version = sqlite3_column_int(pragma.get(), 0);
    }
    bool ready = false;
    if (version == kSchemaVersion) {
        ready = true;
    } else if (version == 0) {
        // The tables, the index and the version number are written in one transaction, so a
        // failure leaves no half-made schema behind.
        ready = execute("BEGIN;") && execute(kCreateSchema) && execute("PRAGMA user_version = 1;") && execute("COMMIT;");
        if (!ready) execute("ROLLBACK;");
    } else {
        // Written by a newer build (or unreadable): left as it is.
        KVLog("transfer store %s has schema version %d; this build reads %d", storePath_.c_str(), version,
              kSchemaVersion);
    }
    if (!ready) {
        sqlite3_close(db_);
        db_ = nullptr;
        openFailed_ = true;
        return false;
    }
    return true;
}

bool KVCoreDataManager::insertModels(const std::vector<SendFileInfoCDModel>& models, const std::string& serverID) {
    if (models.empty()) return true;
    // One statement for all the rows: preparing costs more than inserting a row.
    Statement insert(db_,
                     "INSERT INTO SendFileInfoCDModel (serverID, fileState, deviceUUID, fileName, filePath, transmitID,"
                     " fileSize, startPosition, transmitProgress, fromCamera, thumbnail)"
                     " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11);");
    if (!insert) {
        KVLog("insert Status to Core Data Failed:%s", sqlite3_errmsg(db_));
        return false;
    }
    sqlite3_stmt* row = insert.get();
    for (const auto& model : models) {
        // The one statement is reset before each row, so its bindings can be replaced.
        sqlite3_reset(row);
        // The bound texts and bytes are the models', which outlive the step.
        insert.bindText(1, serverID);
        sqlite3_bind_int(row, 2, model.fileState);
        insert.bindText(3, model.deviceUUID);
        insert.bindText(4, model.fileName);
        insert.bindText(5, model.filePath);
        insert.bindText(6, model.transmitID);
        // Unsigned 64-bit values are kept bit for bit in SQLite's signed integers.
        sqlite3_bind_int64(row, 7, static_cast<sqlite3_int64>(model.fileSize));
        sqlite3_bind_int64(row, 8, static_cast<sqlite3_int64>(model.startPosition));
        sqlite3_bind_double(row, 9, static_cast<double>(model.transmitProgress));
        sqlite3_bind_int(row, 10, model.fromCamera ? 1 : 0);
        if (model.thumbnail) {
            sqlite3_bind_blob64(row, 11, model.thumbnail->data(), model.thumbnail->size(), SQLITE_STATIC);
        } else {
            sqlite3_bind_null(row, 11);
        }
        // Stops at the first row that fails. Rows already written stay, unless the caller's
        // transaction rolls them back.
        if (sqlite3_step(row) != SQLITE_DONE) {
            KVLog("insert Status to Core Data Failed:%s", sqlite3_errmsg(db_));
            return false;
        }
    }
    return true;
}

bool KVCoreDataManager::deleteRows(const std::string& serverID) {
    Statement remove(db_, "DELETE FROM SendFileInfoCDModel WHERE serverID = ?1;");
    if (!remove) {
        KVLog("Deletion:read status from Core Data failed:%s", sqlite3_errmsg(db_));
        return false;
    }
    remove.bindText(1, serverID);
    if (sqlite3_step(remove.get()) != SQLITE_DONE) {
        KVLog("Delete Status in Core Data Failed:%s", sqlite3_errmsg(db_));
        return false;
    }
    return true;
}

void KVCoreDataManager::insertSendFileInfoToCD(const KVSendFileInfo& info, const std::string& serverID) {
    SendFileInfoCDModel model;
    model.updateModelWithSendFileInfo(info, serverID);
    // Runs synchronously, so `model` is still alive while the statement binds its strings.
    queue_->sync([&] {
        if (!open()) {
            KVLog("insert Status to Core Data Failed:%s", "the store is not open");
            return;
        }
        insertModels({model}, serverID);
    });
}

std::optional<std::vector<KVSendFileInfoPtr>> KVCoreDataManager::readSendFileInfoArrayFromCDWithServerID(
    const std::string& serverID) {
    std::optional<std::vector<KVSendFileInfoPtr>> records;
    // nullopt means the read failed; an empty vector means the server simply has no rows.
    queue_->sync([&] { records = readRecords(serverID); });
    return records;
}

std::optional<std::vector<KVSendFileInfoPtr>> KVCoreDataManager::readRecords(const std::string& serverID) {
    if (!open()) {
        KVLog("read status from Core Data failed:%s", "the store is not open");
        return std::nullopt;
    }
    Statement select(db_,
                     "SELECT fileState, deviceUUID, fileName, filePath, transmitID, fileSize, startPosition,"
                     " transmitProgress, fromCamera, thumbnail FROM SendFileInfoCDModel WHERE serverID = ?1"
                     " ORDER BY id;");
    if (!select) {
        KVLog("read status from Core Data failed:%s", sqlite3_errmsg(db_));
        return std::nullopt;
    }
    select.bindText(1, serverID);
    std::vector<KVSendFileInfoPtr> records;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
        sqlite3_stmt* row = select.get();
        SendFileInfoCDModel model;
        model.serverID = serverID;
        model.fileState = sqlite3_column_int(row, 0);
        model.deviceUUID = columnText(row, 1);
        model.fileName = columnText(row, 2);
        model.filePath = columnText(row, 3);
        model.transmitID = columnText(row, 4);
        model.fileSize = static_cast<uint64_t>(sqlite3_column_int64(row, 5));
        model.startPosition = static_cast<uint64_t>(sqlite3_column_int64(row, 6));
        model.transmitProgress = static_cast<float>(sqlite3_column_double(row, 7));
        model.fromCamera = sqlite3_column_int(row, 8) != 0;
        // Without a blob the thumbnail stays unset, mirroring the NULL that insertModels writes.
        if (sqlite3_column_type(row, 9) == SQLITE_BLOB) {
            // Kept as JPEG by the record, and decoded only when a screen shows it.
            const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(row, 9));
            model.thumbnail =
                std::make_shared<const std::vector<uint8_t>>(bytes, bytes + sqlite3_column_bytes(row, 9));
        }
        records.push_back(KVSendFileInfo::initWithCDModel(std::move(model)));
    }
    // Any result other than SQLITE_DONE is an error, and the rows read so far are discarded.
    if (step != SQLITE_DONE) {
        KVLog("read status from Core Data failed:%s", sqlite3_errmsg(db_));
        return std::nullopt;
    }
    return records;
}

void KVCoreDataManager::clearSendFileInfoInCDWithServerID(const std::string& serverID) {
    queue_->sync([&] {
        if (!open()) {
            KVLog("Deletion:read status from Core Data failed:%s", "the store is not open");
            return;
        }
        deleteRows(serverID);
    });
}

bool KVCoreDataManager::replaceSendFileInfosInCD(const std::vector<SendFileInfoCDModel>& models,
                                                 const std::string& serverID) {
    bool ok = false;
    queue_->sync([&] {
        if (!open()) {
            KVLog("insert Status to Core Data Failed:%s", "the store is not open");
            return;
        }
        // IMMEDIATE takes the write lock at once, so no other writer can come between the delete
        // and the insert.
        if (!execute("BEGIN IMMEDIATE;")) return;
        ok = deleteRows(serverID) && insertModels(models, serverID);
        if (ok) ok = execute("COMMIT;");
        // A failed delete, insert or commit is rolled back, which restores the server's old rows.
        if (!ok) execute("ROLLBACK;");
    });
    return ok;
}
