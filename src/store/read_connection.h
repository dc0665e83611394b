// A read connection to either back end for whoever asks the store a
// question (the results program's subcommands, the report): SQL with
// placeholders $1, $2, ... that both SQLite and PostgreSQL take, every
// value bound, results as texts (integers in decimal, bytes as stored).
// It is opened the way the store is (LocalStore, ServerLink): a file that
// is no store (a FIFO, a device, a directory) is never opened, a server
// that does not answer within the deadline is given up, every statement
// and connection is released on every path.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/query_values.h"
#include "store/schema.h"
#include "store/store_setting.h"
#include "store/stored_run.h"
#include "store/unit_events.h"

namespace zel::store {

// How long a read connection's statement may take on the server: a report
// over millions of runs takes seconds, a server that holds it for longer
// than this is taken as not answering.
inline constexpr int kReadStatementTimeoutMs = 300000;

class ReadConnection {
 public:
  virtual ~ReadConnection() = default;
  virtual Backend Kind() const = 0;
  // How messages name it: the file, or the server's string with its
  // password masked.
  virtual std::string Shown() const = 0;
  // One statement; false with a reason (masked).
  virtual bool Query(const std::string& sql, const std::vector<QueryParam>& params, QueryResult& result,
                     std::string& reason) = 0;
  // A connection of its own to the same store, opened the same way, for
  // statements that run at the same time on another thread (SQLite's WAL
  // readers and PostgreSQL's sessions each work in parallel). Null with a
  // reason where there is none.
  virtual std::unique_ptr<ReadConnection> Another(std::string& reason) = 0;
  // The store's schema version: a server may be of an older one, which
  // lacks what came since (a sender upgrades it).
  virtual int SchemaVersion() const = 0;
  // How long each later statement may take on a server (by default
  // kReadStatementTimeoutMs); a file's are not timed.
  virtual void SetStatementTimeout(int /*timeoutMs*/) {}
};

enum class ReadFrom {
  Fleet,  // the server when the setting names one, else the station's file
  Local,  // the station's file
};

// Null with a reason when the store cannot be read (no file, a server that
// does not answer within `timeoutMs`, a newer schema). Nothing is made: a
// missing file stays missing. A server's session reads only.
std::unique_ptr<ReadConnection> OpenReadConnection(const StoreSetting& setting, ReadFrom from, std::string& reason,
                                                   int timeoutMs = 10000);

// Every run in the order they started (with `serial`: that unit's only),
// page by page, with its steps; `each` returning false stops it. False with
// a reason when a query failed or a row holds a word this program does not
// know.
bool ForEachRun(ReadConnection& connection, const std::optional<std::string>& serial,
                const std::function<bool(const StoredRun&)>& each, std::string& reason);

// The runs of a station's queue (`local` reads its SQLite file) in the
// queue's order, a page at a time with their steps; `each` returning false
// stops it.
bool ForEachQueuedPage(ReadConnection& local, const std::function<bool(std::vector<StoredRun>&)>& each,
                       std::string& reason);

// The events of `kind` (kRepairEvent, kRefusalEvent) of the unit `serial`,
// in the order they happened; none from a store older than the events.
bool UnitEventsOf(ReadConnection& connection, const std::string& serial, const std::string& kind,
                  std::vector<StoredEvent>& events, std::string& reason);

// Which of `runs` the store of `connection` holds (by their ids).
bool HeldOf(ReadConnection& connection, const std::vector<StoredRun>& runs, std::set<std::string>& held,
            std::string& reason);

}  // namespace zel::store
