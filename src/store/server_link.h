// One connection to the fleet's PostgreSQL server through libpq, never
// waiting past a deadline nor past a stop request: the connection is made
// and every statement runs non-blocking, with poll() in slices of 100 ms.
// Passwords come the ways libpq has (the password file, the service file,
// PGPASSWORD) or in the string; every message shows the string masked and
// leaves out whatever password it holds. TLS settings go to libpq as given.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "store/query_values.h"
#include "store/schema.h"
#include "store/stored_run.h"
#include "store/unit_events.h"

struct pg_conn;
struct pg_result;

namespace zel::store {

inline constexpr int kConnectTimeoutMs = 5000;
inline constexpr int kStatementTimeoutMs = 30000;

// Every message says what happened in the program's words ("refused the
// password", "is read-only", "did not answer within 5 s", "has a newer
// schema") and then the server's or libpq's own, all on one line with its
// controls made visible: a server's texts never reach a terminal as they
// came. The server's notices are said the same way, each once, through
// the notice sink (by default on standard error), except the routine ones
// (NOTICE, INFO, the words of a server shutting down), which are not said.
class ServerLink {
 public:
  using Notify = std::function<void(const std::string& text)>;
  // `stop`, when given, ends any wait early (as a failure).
  explicit ServerLink(std::string conninfo, const std::atomic<bool>* stop = nullptr);
  ~ServerLink();
  ServerLink(const ServerLink&) = delete;
  ServerLink& operator=(const ServerLink&) = delete;

  std::string Shown() const;  // the string, masked
  // Where the server's notices go; null: nowhere.
  void SetNoticeSink(Notify sink) { noticeSink_ = std::move(sink); }
  bool Connect(int timeoutMs, std::string& reason);
  bool Connected() const { return conn_ != nullptr; }
  void Close();

  // Makes the tables when the server has none, upgrades older ones, refuses
  // newer ones; once per connection. Serialised among stations by an
  // advisory lock.
  bool EnsureSchema(std::string& reason, const SchemaDefinition& schema = CurrentSchema(Backend::Postgres));
  // For a reader, which changes nothing: the server's version read, a
  // newer one refused, a server that has no tables yet said so.
  bool CheckSchema(std::string& reason, const SchemaDefinition& schema = CurrentSchema(Backend::Postgres));
  int SchemaVersion() const { return schemaVersion_; }

  // One statement with bound values ($1, $2, ...). Strings go as binary
  // values (the bytes as they are, into text or bytea, as the statement
  // has them), integers as bigint; bytea results come back as their bytes.
  // `affected`: rows the statement changed.
  bool Exec(const std::string& sql, const std::vector<QueryParam>& params, QueryResult* result, int64_t* affected,
            std::string& reason, int timeoutMs = kStatementTimeoutMs);

  // One transaction: every run with its steps; a run the server holds
  // already (by its id) is left as it is. `stored`: the runs that were new.
  // True only once the server has committed.
  bool SendRuns(const std::vector<StoredRun>& runs, int64_t& stored, std::string& reason);
  // The same for units' events (repairs, refusals).
  bool SendEvents(const std::vector<StoredEvent>& events, int64_t& stored, std::string& reason);

  // The schema version the server has (0: no tables yet), read in a session
  // that changes nothing.
  bool ReadSchemaVersion(int& version, std::string& reason) { return ReadVersion(version, reason); }

 private:
  // "the fleet store <shown> <what>: <words>", the connection closed.
  bool Failed(const std::string& what, const std::string& words, std::string& reason);
  bool ConnectFailed(std::string& reason);
  bool TimedOut(int timeoutMs, std::string& reason);
  bool WaitFor(bool readable, int64_t deadlineMs, std::string& reason);
  bool ReadVersion(int& version, std::string& reason);
  std::string Said(const std::string& what, const std::string& words) const;
  static void OnNotice(void* self, const pg_result* notice);

  std::string conninfo_;
  const std::atomic<bool>* stop_;
  pg_conn* conn_ = nullptr;
  int schemaVersion_ = 0;
  Notify noticeSink_;
  std::set<std::string> noticesSaid_;
};

}  // namespace zel::store
