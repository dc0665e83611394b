// The station's own store: an SQLite file in WAL mode, written by every
// program of the station at once. A run is one transaction (its row, its
// steps and, with a fleet server, its place in the outbox), committed with
// synchronous=FULL: once Append returns true the run survives a power cut,
// which is what the queue for the server promises. (NORMAL would keep the
// file consistent too but could lose the last runs acknowledged.)
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/schema.h"
#include "store/sqlite_db.h"
#include "store/store_setting.h"
#include "store/stored_run.h"
#include "store/unit_events.h"

namespace zel::store {

// How long a writer waits for another program's transaction.
inline constexpr int kBusyTimeoutMs = 5000;

enum class OpenMode {
  Create,  // made with its missing directories when missing (the default place); schema made or upgraded
  Write,   // made when missing, in a directory that must exist; schema made or upgraded
  Read,    // must exist; upgraded only when it can be written
};

// How a program that writes runs opens the store of `setting`: the default
// place is made with its directories, a place the user named is not.
inline OpenMode WriteMode(const StoreSetting& setting) {
  return setting.makeDirectories ? OpenMode::Create : OpenMode::Write;
}

// The queued runs, oldest first, at most ?1 of them: the runs' columns.
std::string QueuedRunsSql();

// Whether nothing at all is at `path` (no store has been made there).
bool StoreFileMissing(const std::string& path);

class LocalStore {
 public:
  // Null with a reason in the program's words when `path` is no store this
  // program can use: a directory, a FIFO, a device, not a database, a
  // damaged one (with what the integrity check found), one of a newer
  // schema, read-only (for Write), locked past the busy timeout; missing
  // (for Read), or in a directory that is missing (for Write).
  static std::unique_ptr<LocalStore> Open(const std::string& path, OpenMode mode, std::string& reason,
                                          const SchemaDefinition& schema = CurrentSchema(Backend::Sqlite));
  ~LocalStore();
  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;

  const std::string& Path() const { return path_; }
  // While another program holds the store, waits end early once `stop` is
  // set (a sender that must let its program exit).
  void StopWaitingWhen(const std::atomic<bool>* stop);
  sqlite3* Handle() const { return db_; }

  // One transaction: the run and its steps, and with `queue` its place in
  // the outbox as of `nowMs`. With `onlyIfNew` a run already stored (by its
  // id) is left as it is and `added` is false.
  bool Append(const StoredRun& run, bool queue, int64_t nowMs, std::string& reason);
  bool AppendIfNew(const StoredRun& run, bool queue, int64_t nowMs, bool& added, std::string& reason);
  // All of `runs` in one transaction (one sync to the disk), or none.
  bool AppendAll(const std::vector<const StoredRun*>& runs, bool queue, int64_t nowMs, std::string& reason);

  // One transaction: a unit's event (a repair, a refusal), and with
  // `queue` its place in the events' queue as of `nowMs`.
  bool AppendEvent(const StoredEvent& event, bool queue, int64_t nowMs, std::string& reason);

  // Whether any run or event is queued (cheap however long the queue).
  bool AnyQueued(bool& any, std::string& reason);
  // An import that keeps a whole file or nothing: one transaction, in
  // which `work` adds runs through `add` (with `queue` and `nowMs` as
  // Append has them). A run whose id is stored already is left as it is:
  // Present when the stored run is the same record, Conflict (with the
  // stored one in `stored`) when it is another. `work` returns true to
  // keep what it added; false with `failure` empty to take it all back
  // (`kept` false), or with a failure to take it back and say why.
  enum class Imported { Added, Present, Conflict };
  using AddImported = std::function<bool(const StoredRun& run, Imported& imported, StoredRun& stored,
                                         std::string& reason)>;
  bool Import(bool queue, int64_t nowMs, const std::function<bool(const AddImported& add, std::string& failure)>& work,
              bool& kept, std::string& reason);

  // The oldest queued runs with their steps, at most `limit`.
  bool Queued(size_t limit, std::vector<StoredRun>& runs, std::string& reason);
  // Takes runs out of the queue: only once the server has committed them.
  bool Dequeue(const std::vector<std::string>& runIds, std::string& reason);
  // Counts a failed attempt at these runs with its (masked) error.
  bool NoteAttempt(const std::vector<std::string>& runIds, const std::string& error, std::string& reason);
  // The same for the events' queue.
  bool QueuedEvents(size_t limit, std::vector<StoredEvent>& events, std::string& reason);
  bool DequeueEvents(const std::vector<std::string>& eventIds, std::string& reason);
  bool NoteEventAttempt(const std::vector<std::string>& eventIds, const std::string& error, std::string& reason);

  struct Counts {
    int schemaVersion = 0;
    int64_t runs = 0;
    int64_t queued = 0;
    std::optional<int64_t> oldestQueuedMs;
    int64_t events = 0;        // repairs and refusals
    int64_t queuedEvents = 0;
  };
  bool Count(Counts& counts, std::string& reason);

  // PRAGMA integrity_check and foreign_key_check: the problems found (none:
  // the store is sound). False with a reason when the check could not run.
  bool Check(std::vector<std::string>& problems, std::string& reason);

 private:
  LocalStore(std::string path, sqlite3* db) : path_(std::move(path)), db_(db) {}
  static std::unique_ptr<LocalStore> OpenOnce(const std::string& path, OpenMode mode, std::string& reason,
                                              const SchemaDefinition& schema, int& code);
  bool Prepare(SqliteStatement& statement, const char* sql, std::string& reason);
  bool Insert(const StoredRun& run, bool queue, int64_t nowMs, bool onlyIfNew, bool& added, std::string& reason);
  // Insert's statements, within a transaction begun by the caller.
  bool PrepareInsert(std::string& reason);
  bool InsertInTransaction(const StoredRun& run, bool queue, int64_t nowMs, bool onlyIfNew, bool& added,
                           std::string& why);
  // The run stored under `runId`, with its steps; false with a reason.
  bool StoredById(const std::string& runId, StoredRun& run, std::string& reason);
  bool InTransaction(const std::function<bool(std::string&)>& work, std::string& reason);
  std::string Explain(int code) const;

  std::string path_;
  sqlite3* db_ = nullptr;
  const std::atomic<bool>* stop_ = nullptr;
  mutable int explained_ = 0;  // the code Explain said last
  SqliteStatement insertRun_, insertRunIfNew_, insertStep_, enqueue_, anyQueued_, queued_, stepsOf_, dequeue_, attempt_,
      runById_, insertEvent_, enqueueEvent_, queuedEvents_, dequeueEvent_, eventAttempt_;
};

}  // namespace zel::store
