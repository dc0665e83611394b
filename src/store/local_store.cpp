#include "store/local_store.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/run_columns.h"
#include "store/store_setting.h"

namespace zel::store {

namespace {

// What is at `path` when it is no file a store can be: said before SQLite
// opens it, which would wait on a FIFO or write into a device.
std::string NoFileForAStore(const std::string& path, bool& missing) {
  struct stat status {};
  missing = false;
  // stat follows symbolic links, so a link to a regular file passes. ENOENT is no error yet: it
  // also covers a missing parent directory, and the caller decides by its mode whether absence
  // matters.
  if (::stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) {
      missing = true;
      return "";
    }
    return "cannot use the results store " + path + ": " + std::strerror(errno);
  }
  const char* what = S_ISREG(status.st_mode)   ? nullptr
                     : S_ISDIR(status.st_mode) ? "a directory"
                     : S_ISFIFO(status.st_mode) ? "a FIFO"
                     : S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) ? "a device"
                     : S_ISSOCK(status.st_mode) ? "a socket"
                                                : "not a regular file";
  return what ? "the results store " + path + " is " + what + ", not a database file" : "";
}

// The directory a store at `path` would be made in, when it is not there:
// a store named by the user is made only in a directory that exists.
std::string MissingDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "";
  const std::string directory = path.substr(0, slash);
  struct stat status {};
  if (::stat(directory.c_str(), &status) == 0) return "";
  return errno == ENOENT ? directory : "";
}

// What PRAGMA integrity_check finds in a store that could not be read, for
// the message that says it is damaged; empty when it finds nothing or
// cannot run at all.
std::string IntegrityFindings(sqlite3* db) {
  std::string ignored;
  SqliteStatement check(db, "PRAGMA integrity_check(4)", ignored);
  if (!check.Ok()) return "";
  // Its findings, some of them over several lines, on one line; without
  // the heading of the database they are in.
  std::string found;
  while (check.Step() == SQLITE_ROW) {
    const std::string text = check.Text(0);
    for (size_t start = 0; start < text.size();) {
      const size_t end = std::min(text.find('\n', start), text.size());
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      if (line.empty() || line == "ok" || line.rfind("*** in database ", 0) == 0) continue;
      found += (found.empty() ? "" : "; ") + line;
    }
  }
  return found;
}

}  // namespace

std::string LocalStore::Explain(int code) const {
  explained_ = code;
  const std::string where = "the results store " + path_;
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return where + " stayed locked by another program for " + std::to_string(kBusyTimeoutMs / 1000) + " s";
    case SQLITE_READONLY: return where + " is read-only";
    case SQLITE_FULL: return "no room for the run in " + where + " (the disk is full)";
    case SQLITE_NOTADB: return path_ + " is not a results store (not an SQLite database)";
    case SQLITE_CORRUPT: {
      const std::string message = SqliteMessage(db_);
      const std::string findings = IntegrityFindings(db_);
      return where + " is damaged: " + (findings.empty() ? message : findings);
    }
    case SQLITE_CANTOPEN: return "cannot open " + where + ": " + std::strerror(sqlite3_system_errno(db_));
    case SQLITE_IOERR:
      // SQLite keeps no errno of a failed write: a full disk and a file size
      // limit look alike here.
      if (code == SQLITE_IOERR_WRITE) return "cannot write " + where + ": a write failed (is the disk full?)";
      if (sqlite3_system_errno(db_) == ENOSPC || sqlite3_system_errno(db_) == EFBIG) {
        return "no room for the run in " + where + " (the disk is full: " +
               std::strerror(sqlite3_system_errno(db_)) + ")";
      }
      return "cannot write " + where + ": " +
             (sqlite3_system_errno(db_) != 0 ? std::strerror(sqlite3_system_errno(db_)) : SqliteMessage(db_));
    default: return where + ": " + SqliteMessage(db_);
  }
}

std::unique_ptr<LocalStore> LocalStore::Open(const std::string& path, OpenMode mode, std::string& reason,
                                             const SchemaDefinition& schema) {
  // SQLite counts the memory it takes under one lock of the whole process,
  // on which readers on threads of their own (the report's) would wait at
  // every allocation of their sorts. Nothing here reads that count: off,
  // before SQLite starts (a no-op where the process used SQLite already).
  static std::once_flag memoryCounts;
  std::call_once(memoryCounts, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  // While another program makes the store or switches it to WAL, SQLite
  // answers "busy" at once rather than through the busy timeout: tried
  // again, within the same timeout.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    int code = SQLITE_OK;
    std::unique_ptr<LocalStore> store = OpenOnce(path, mode, reason, schema, code);
    const int primary = code & 0xFF;
    if (store || (primary != SQLITE_BUSY && primary != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= until) {
      return store;
    }
    sqlite3_sleep(20);
  }
}

std::unique_ptr<LocalStore> LocalStore::OpenOnce(const std::string& path, OpenMode mode, std::string& reason,
                                                 const SchemaDefinition& schema, int& code) {
  bool missing = false;
  reason = NoFileForAStore(path, missing);
  if (!reason.empty()) return nullptr;
  if (missing && mode == OpenMode::Read) {
    reason = "no results store at " + path + ": no run has been stored there";
    return nullptr;
  }
  if (missing && mode == OpenMode::Write) {
    if (const std::string directory = MissingDirectory(path); !directory.empty()) {
      reason = "cannot make the results store " + path + ": its directory " + directory + " does not exist";
      return nullptr;
    }
  }
  if (missing && mode == OpenMode::Create && !MakeParentDirectories(path, reason)) return nullptr;
  sqlite3* db = nullptr;
  const bool writes = mode != OpenMode::Read;
  const int flags = SQLITE_OPEN_READWRITE | (writes ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  const int opened = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  std::unique_ptr<LocalStore> store(new LocalStore(path, db));
  // The code behind the reason, for Open to tell "busy" from the rest.
  struct CodeOnReturn {
    const LocalStore& store;
    int& code;
    ~CodeOnReturn() { code = store.explained_; }
  } codeOnReturn{*store, code};
  if (opened != SQLITE_OK) {
    reason = store->Explain(opened);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (writes && sqlite3_db_readonly(db, "main") == 1) {
    reason = store->Explain(SQLITE_READONLY);
    return nullptr;
  }
  // The version as the store has it, read and (when it differs) brought up
  // to date in one write transaction, so that two programs starting at once
  // make the tables once.
  const auto version = [&](int& found, std::string& why) {
    SqliteStatement tables(db, "SELECT count(*), sum(name = 'zel_schema') FROM sqlite_master WHERE type = 'table'", why);
    if (!tables.Ok() || tables.Step() != SQLITE_ROW) {
      why.clear();  // said from the connection's error
      return false;
    }
    const int64_t all = tables.Integer(0);
    if (tables.Integer(1) == 0) {
      if (all > 0) {
        why = path + " is an SQLite database of something else, not a results store";
        return false;
      }
      found = 0;
      return true;
    }
    SqliteStatement read(db, "SELECT version FROM zel_schema", why);
    const int step = read.Ok() ? read.Step() : sqlite3_errcode(db);
    if (step == SQLITE_ROW) {
      found = static_cast<int>(read.Integer(0));
      return true;
    }
    const int primary = sqlite3_extended_errcode(db) & 0xFF;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
      why.clear();  // said from the connection's error
      return false;
    }
    // A table that cannot be read, or a version that is not there: what the
    // integrity check finds says whether the file is damaged.
    if (const std::string findings = IntegrityFindings(db); !findings.empty()) {
      why = "the results store " + path + " is damaged: " + findings;
    } else if (step == SQLITE_DONE) {
      why = "the results store " + path + " has no schema version (zel_schema is empty)";
    } else {
      why.clear();
    }
    return false;
  };
  int found = 0;
  if (!version(found, reason)) {
    if (reason.empty()) reason = store->Explain(sqlite3_extended_errcode(db));
    return nullptr;
  }
  // A newer store is left before anything is written to it.
  if (found > schema.version) {
    BringSchemaUpToDate(found, schema, nullptr, "the results store " + path, reason);
    return nullptr;
  }
  // WAL only once the file is known to be a store (or empty): switching
  // writes the file's header.
  SqliteStatement journal(db, "PRAGMA journal_mode=WAL", reason);
  const int first = journal.Ok() ? journal.Step() : sqlite3_errcode(db);
  if (first != SQLITE_ROW) {
    reason = store->Explain(first);
    return nullptr;
  }
  journal = SqliteStatement();
  if (!Execute(db, "PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON", reason)) {
    reason = store->Explain(sqlite3_errcode(db));
    return nullptr;
  }
  if (found != schema.version) {
    const bool done = store->InTransaction(
        [&](std::string& why) {
          return version(found, why) &&
                 BringSchemaUpToDate(found, schema,
                                     [db](const std::string& sql, std::string& error) {
                                       return Execute(db, sql.c_str(), error);
                                     },
                                     "the results store " + path, why);
        },
        reason);
    if (!done) return nullptr;
  } else if (writes) {
    // A store made before the version's later indexes gets them now.
    const bool done = store->InTransaction(
        [&](std::string& why) {
          return EnsureAdditions(schema,
                                 [db](const std::string& sql, std::string& error) {
                                   return Execute(db, sql.c_str(), error);
                                 },
                                 why);
        },
        reason);
    if (!done) return nullptr;
  }
  return store;
}

void LocalStore::StopWaitingWhen(const std::atomic<bool>* stop) {
  // The handler keeps a pointer to this object and to the flag, so the flag must outlive the
  // connection. SQLite has one busy handler per connection: this one replaces the timeout set in
  // OpenOnce.
  stop_ = stop;
  // SQLite's own busy handler, with a look at the flag between its naps.
  sqlite3_busy_handler(
      db_,
      [](void* self, int tries) -> int {
        const auto* store = static_cast<const LocalStore*>(self);
        // Returning 0 gives up, and the waiting statement fails as busy. SQLite counts `tries`
        // from 0 for each wait, so at 10 ms a nap, 100 tries stand for about 1000 ms.
        if ((store->stop_ && store->stop_->load()) || tries * 10 >= kBusyTimeoutMs) return 0;
        sqlite3_sleep(10);
        return 1;
      },
      this);
}

LocalStore::~LocalStore() {
  // Every statement goes before the connection does.
  for (SqliteStatement* statement :
       {&insertRun_, &insertRunIfNew_, &insertStep_, &enqueue_, &anyQueued_, &queued_, &stepsOf_, &dequeue_,
        &attempt_, &runById_, &insertEvent_, &enqueueEvent_, &queuedEvents_, &dequeueEvent_, &eventAttempt_}) {
    *statement = SqliteStatement();
  }
  sqlite3_close(db_);
}

// Prepares once and afterwards keeps the statement, ignoring `sql`, so each member must be given
// the same text every time. After a failure it is not Ok, and the next call tries again.
bool LocalStore::Prepare(SqliteStatement& statement, const char* sql, std::string& reason) {
  if (!statement.Ok()) statement = SqliteStatement(db_, sql, reason);
  if (!statement.Ok()) reason = Explain(sqlite3_errcode(db_));
  return statement.Ok();
}

// Commits when `work` returns true, else rolls back. `work` may leave its text empty to have the
// connection's error explained, and must reset its statements before returning. Calls cannot be
// nested, as SQLite refuses a BEGIN inside a transaction.
bool LocalStore::InTransaction(const std::function<bool(std::string&)>& work, std::string& reason) {
  std::string ignored;
  // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and
  // not halfway through the work.
  if (!Execute(db_, "BEGIN IMMEDIATE", ignored)) {
    reason = Explain(sqlite3_errcode(db_));
    return false;
  }
  std::string why;
  if (work(why)) {
    if (Execute(db_, "COMMIT", ignored)) return true;
    // A failed COMMIT can leave the transaction open, so this goes on to the ROLLBACK.
    why = Explain(sqlite3_extended_errcode(db_));
  }
  // The code of the statement that failed, before ROLLBACK replaces it.
  reason = why.empty() ? Explain(sqlite3_extended_errcode(db_)) : why;
  // After some errors, such as a full disk, SQLite may have rolled back by itself; this then
  // fails, harmlessly, and the result is dropped.
  Execute(db_, "ROLLBACK", ignored);
  return false;
}

bool LocalStore::PrepareInsert(std::string& reason) {
  static const std::string insert = InsertRunSql();
  static const std::string insertIfNew = InsertRunSql("INSERT OR IGNORE");
  static const std::string insertStep =
      std::string("INSERT INTO steps (") + kStepColumns + ") VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
  return Prepare(insertRun_, insert.c_str(), reason) && Prepare(insertRunIfNew_, insertIfNew.c_str(), reason) &&
         Prepare(insertStep_, insertStep.c_str(), reason) &&
         Prepare(enqueue_, "INSERT INTO outbox (run_id, queued_ms) VALUES (?1, ?2)", reason);
}

bool LocalStore::InsertInTransaction(const StoredRun& run, bool queue, int64_t nowMs, bool onlyIfNew, bool& added,
                                     std::string& why) {
  added = false;
  SqliteStatement& insert = onlyIfNew ? insertRunIfNew_ : insertRun_;
  BindRun(insert, run);
  const int inserted = insert.Step();
  if (inserted != SQLITE_DONE) {
    why = (inserted & 0xFF) == SQLITE_CONSTRAINT ? "run " + run.runId + " is stored already" : Explain(inserted);
  }
  insert.Reset();
  if (inserted != SQLITE_DONE) return false;
  if (sqlite3_changes(db_) == 0) return true;  // there already: nothing more
  for (size_t position = 0; position < run.steps.size(); ++position) {
    const StoredStep& step = run.steps[position];
    insertStep_.Bind(1, run.runId);
    insertStep_.Bind(2, static_cast<int64_t>(position));
    insertStep_.Bind(3, step.step);
    insertStep_.Bind(4, step.outcome);
    insertStep_.Bind(5, step.durationMs);
    insertStep_.Bind(6, step.status);
    const int stepped = insertStep_.Step();
    if (stepped != SQLITE_DONE) why = Explain(stepped);
    insertStep_.Reset();
    if (stepped != SQLITE_DONE) return false;
  }
  if (queue) {
    enqueue_.Bind(1, run.runId);
    enqueue_.Bind(2, nowMs);
    const int queued = enqueue_.Step();
    if (queued != SQLITE_DONE) why = Explain(queued);
    enqueue_.Reset();
    if (queued != SQLITE_DONE) return false;
  }
  added = true;
  return true;
}

bool LocalStore::Insert(const StoredRun& run, bool queue, int64_t nowMs, bool onlyIfNew, bool& added,
                        std::string& reason) {
  added = false;
  if (!PrepareInsert(reason)) return false;
  return InTransaction(
      [&](std::string& why) { return InsertInTransaction(run, queue, nowMs, onlyIfNew, added, why); }, reason);
}

bool LocalStore::StoredById(const std::string& runId, StoredRun& run, std::string& reason) {
  static const std::string byId = "SELECT " + RunColumnList() + " FROM runs WHERE run_id = ?1";
  if (!Prepare(runById_, byId.c_str(), reason) ||
      !Prepare(stepsOf_, "SELECT step, outcome, duration_ms, status FROM steps WHERE run_id = ?1 ORDER BY position",
               reason)) {
    return false;
  }
  runById_.Bind(1, runId);
  int code = runById_.Step();
  if (code == SQLITE_ROW) run = ReadRun(runById_);
  runById_.Reset();
  if (code != SQLITE_ROW) {
    reason = code == SQLITE_DONE ? "run " + runId + " is not stored" : Explain(code);
    return false;
  }
  stepsOf_.Bind(1, runId);
  while ((code = stepsOf_.Step()) == SQLITE_ROW) {
    run.steps.push_back({stepsOf_.Text(0), stepsOf_.Text(1), stepsOf_.Integer(2), stepsOf_.Text(3)});
  }
  stepsOf_.Reset();
  if (code != SQLITE_DONE) {
    reason = Explain(code);
    return false;
  }
  return true;
}

bool LocalStore::Import(bool queue, int64_t nowMs,
                        const std::function<bool(const AddImported& add, std::string& failure)>& work, bool& kept,
                        std::string& reason) {
  kept = false;
  if (!PrepareInsert(reason)) return false;
  const AddImported add = [&](const StoredRun& run, Imported& imported, StoredRun& stored, std::string& why) {
    bool added = false;
    if (!InsertInTransaction(run, queue, nowMs, true, added, why)) return false;
    imported = Imported::Added;
    if (added) return true;
    if (!StoredById(run.runId, stored, why)) return false;
    imported = SameRecord(run, stored) ? Imported::Present : Imported::Conflict;
    return true;
  };
  bool takenBack = false;  // by the caller's choice, not for a failure
  const bool done = InTransaction(
      [&](std::string& why) {
        if (work(add, why)) return true;
        takenBack = why.empty();
        if (takenBack) why = "the import was taken back";
        return false;
      },
      reason);
  kept = done;
  if (takenBack) reason.clear();
  return done || takenBack;
}

// A run id already stored is a failure here, with a reason.
bool LocalStore::Append(const StoredRun& run, bool queue, int64_t nowMs, std::string& reason) {
  bool added = false;
  return Insert(run, queue, nowMs, false, added, reason);
}

// A run id already stored is a success here, told apart by `added` being false.
bool LocalStore::AppendIfNew(const StoredRun& run, bool queue, int64_t nowMs, bool& added, std::string& reason) {
  return Insert(run, queue, nowMs, true, added, reason);
}

bool LocalStore::AppendAll(const std::vector<const StoredRun*>& runs, bool queue, int64_t nowMs, std::string& reason) {
  if (!PrepareInsert(reason)) return false;
  return InTransaction(
      [&](std::string& why) {
        for (const StoredRun* run : runs) {
          bool added = false;
          if (!InsertInTransaction(*run, queue, nowMs, false, added, why)) return false;
        }
        return true;
      },
      reason);
}

bool StoreFileMissing(const std::string& path) {
  bool missing = false;
  NoFileForAStore(path, missing);
  return missing;
}

bool LocalStore::AppendEvent(const StoredEvent& event, bool queue, int64_t nowMs, std::string& reason) {
  static const std::string insert = "INSERT INTO unit_events (" + EventColumnList() +
                                    ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
  if (!Prepare(insertEvent_, insert.c_str(), reason) ||
      !Prepare(enqueueEvent_, "INSERT INTO event_outbox (event_id, queued_ms) VALUES (?1, ?2)", reason)) {
    return false;
  }
  return InTransaction(
      [&](std::string& why) {
        BindEvent(insertEvent_, event);
        const int inserted = insertEvent_.Step();
        if (inserted != SQLITE_DONE) why = Explain(inserted);
        insertEvent_.Reset();
        if (inserted != SQLITE_DONE || !queue) return inserted == SQLITE_DONE;
        enqueueEvent_.Bind(1, event.eventId);
        enqueueEvent_.Bind(2, nowMs);
        const int queued = enqueueEvent_.Step();
        if (queued != SQLITE_DONE) why = Explain(queued);
        enqueueEvent_.Reset();
        return queued == SQLITE_DONE;
      },
      reason);
}

bool LocalStore::QueuedEvents(size_t limit, std::vector<StoredEvent>& events, std::string& reason) {
  events.clear();
  // In the queue's own order, as the runs' queue is read.
  static const std::string queued = "SELECT " + EventColumnList("unit_events.") +
                                    " FROM event_outbox CROSS JOIN unit_events ON unit_events.event_id ="
                                    " event_outbox.event_id ORDER BY event_outbox.rowid LIMIT ?1";
  if (!Prepare(queuedEvents_, queued.c_str(), reason)) return false;
  queuedEvents_.Bind(1, static_cast<int64_t>(limit));
  int code = SQLITE_ROW;
  while ((code = queuedEvents_.Step()) == SQLITE_ROW) events.push_back(ReadEvent(queuedEvents_));
  queuedEvents_.Reset();
  if (code != SQLITE_DONE) {
    reason = Explain(code);
    events.clear();
    return false;
  }
  return true;
}

bool LocalStore::DequeueEvents(const std::vector<std::string>& eventIds, std::string& reason) {
  if (!Prepare(dequeueEvent_, "DELETE FROM event_outbox WHERE event_id = ?1", reason)) return false;
  return InTransaction(
      [&](std::string& why) {
        for (const std::string& id : eventIds) {
          dequeueEvent_.Bind(1, id);
          const int code = dequeueEvent_.Step();
          if (code != SQLITE_DONE) why = Explain(code);
          dequeueEvent_.Reset();
          if (code != SQLITE_DONE) return false;
        }
        return true;
      },
      reason);
}

bool LocalStore::NoteEventAttempt(const std::vector<std::string>& eventIds, const std::string& error,
                                  std::string& reason) {
  if (!Prepare(eventAttempt_, "UPDATE event_outbox SET attempts = attempts + 1, last_error = ?2 WHERE event_id = ?1",
               reason)) {
    return false;
  }
  return InTransaction(
      [&](std::string& why) {
        for (const std::string& id : eventIds) {
          eventAttempt_.Bind(1, id);
          eventAttempt_.Bind(2, error);
          const int code = eventAttempt_.Step();
          if (code != SQLITE_DONE) why = Explain(code);
          eventAttempt_.Reset();
          if (code != SQLITE_DONE) return false;
        }
        return true;
      },
      reason);
}

bool LocalStore::AnyQueued(bool& any, std::string& reason) {
  if (!Prepare(anyQueued_, "SELECT EXISTS (SELECT 1 FROM outbox) OR EXISTS (SELECT 1 FROM event_outbox)", reason)) {
    return false;
  }
  const int code = anyQueued_.Step();
  any = code == SQLITE_ROW && anyQueued_.Integer(0) != 0;
  anyQueued_.Reset();
  if (code != SQLITE_ROW) {
    reason = Explain(code);
    return false;
  }
  return true;
}

std::string QueuedRunsSql() {
  // The outbox in its own order, the order its rows were added (its rowid,
  // the key of the table's own b-tree): no sort of the whole queue for
  // each batch, however long it has grown. Each run is found by its id.
  return "SELECT " + RunColumnList("runs.") +
         " FROM outbox CROSS JOIN runs ON runs.run_id = outbox.run_id ORDER BY outbox.rowid LIMIT ?1";
}

bool LocalStore::Queued(size_t limit, std::vector<StoredRun>& runs, std::string& reason) {
  runs.clear();
  static const std::string queued = QueuedRunsSql();
  if (!Prepare(queued_, queued.c_str(), reason) ||
      !Prepare(stepsOf_, "SELECT step, outcome, duration_ms, status FROM steps WHERE run_id = ?1 ORDER BY position",
               reason)) {
    return false;
  }
  // One read transaction: the runs and their steps as of one moment.
  std::string ignored;
  Execute(db_, "BEGIN", ignored);
  queued_.Bind(1, static_cast<int64_t>(limit));
  int code = SQLITE_ROW;
  while ((code = queued_.Step()) == SQLITE_ROW) runs.push_back(ReadRun(queued_));
  queued_.Reset();
  for (StoredRun& run : runs) {
    if (code != SQLITE_DONE) break;
    stepsOf_.Bind(1, run.runId);
    while ((code = stepsOf_.Step()) == SQLITE_ROW) {
      run.steps.push_back({stepsOf_.Text(0), stepsOf_.Text(1), stepsOf_.Integer(2), stepsOf_.Text(3)});
    }
    stepsOf_.Reset();
  }
  Execute(db_, "COMMIT", ignored);
  if (code != SQLITE_DONE) {
    reason = Explain(code);
    runs.clear();
    return false;
  }
  return true;
}

// Takes out all the given ids or none. An id no longer in the outbox deletes no row and still
// counts as done. The rows in `runs` are not touched.
bool LocalStore::Dequeue(const std::vector<std::string>& runIds, std::string& reason) {
  if (!Prepare(dequeue_, "DELETE FROM outbox WHERE run_id = ?1", reason)) return false;
  return InTransaction(
      [&](std::string& why) {
        for (const std::string& id : runIds) {
          dequeue_.Bind(1, id);
          const int code = dequeue_.Step();
          if (code != SQLITE_DONE) why = Explain(code);
          dequeue_.Reset();
          if (code != SQLITE_DONE) return false;
        }
        return true;
      },
      reason);
}

// Adds one to the attempts and overwrites the last error. The queue time stays as it was, so a
// failed batch keeps its place at the front.
bool LocalStore::NoteAttempt(const std::vector<std::string>& runIds, const std::string& error, std::string& reason) {
  if (!Prepare(attempt_, "UPDATE outbox SET attempts = attempts + 1, last_error = ?2 WHERE run_id = ?1", reason)) {
    return false;
  }
  return InTransaction(
      [&](std::string& why) {
        for (const std::string& id : runIds) {
          attempt_.Bind(1, id);
          attempt_.Bind(2, error);
          const int code = attempt_.Step();
          if (code != SQLITE_DONE) why = Explain(code);
          attempt_.Reset();
          if (code != SQLITE_DONE) return false;
        }
        return true;
      },
      reason);
}

bool LocalStore::Count(Counts& counts, std::string& reason) {
  SqliteStatement query(db_,
                        "SELECT (SELECT version FROM zel_schema), (SELECT count(*) FROM runs),"
                        " (SELECT count(*) FROM outbox), (SELECT min(queued_ms) FROM outbox),"
                        " (SELECT count(*) FROM unit_events), (SELECT count(*) FROM event_outbox),"
                        " (SELECT min(queued_ms) FROM event_outbox)",
                        reason);
  if (!query.Ok() || query.Step() != SQLITE_ROW) {
    reason = Explain(sqlite3_errcode(db_));
    return false;
  }
  counts.schemaVersion = static_cast<int>(query.Integer(0));
  counts.runs = query.Integer(1);
  counts.queued = query.Integer(2);
  counts.oldestQueuedMs = query.IsNull(3) ? std::nullopt : std::optional<int64_t>(query.Integer(3));
  counts.events = query.Integer(4);
  counts.queuedEvents = query.Integer(5);
  // The oldest of either queue: what has waited longest for the server.
  if (!query.IsNull(6) && (!counts.oldestQueuedMs || query.Integer(6) < *counts.oldestQueuedMs)) {
    counts.oldestQueuedMs = query.Integer(6);
  }
  return true;
}

// True means that both checks ran to their end, not that the store is sound: what they found is in
// `problems`.
bool LocalStore::Check(std::vector<std::string>& problems, std::string& reason) {
  problems.clear();
  SqliteStatement integrity(db_, "PRAGMA integrity_check", reason);
  if (!integrity.Ok()) return false;
  int code = SQLITE_ROW;
  while ((code = integrity.Step()) == SQLITE_ROW) {
    // A sound database answers with the single row "ok"; other rows each describe a problem.
    if (integrity.Text(0) != "ok") problems.push_back(integrity.Text(0));
  }
  if (code != SQLITE_DONE) {
    reason = Explain(code);
    return false;
  }
  // A separate pass, since integrity_check does not look at foreign keys.
  SqliteStatement keys(db_, "PRAGMA foreign_key_check", reason);
  if (!keys.Ok()) return false;
  while ((code = keys.Step()) == SQLITE_ROW) {
    // Column 0 is the table holding the row and column 2 the table it refers to.
    problems.push_back("a row of " + keys.Text(0) + " refers to a missing row of " + keys.Text(2));
  }
  if (code != SQLITE_DONE) {
    reason = Explain(code);
    return false;
  }
  return true;
}

}  // namespace zel::store
