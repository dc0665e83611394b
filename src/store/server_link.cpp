#include "store/server_link.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <libpq-fe.h>
#include <memory>
#include <poll.h>

#include "platform/diagnostics.h"
#include "store/run_columns.h"
#include "store/server_words.h"
#include "store/store_setting.h"

namespace zel::store {
namespace {

constexpr unsigned kByteaOid = 17;
constexpr unsigned kInt8Oid = 20;
// Values a statement may carry: PostgreSQL's limit is 65535.
constexpr size_t kMaxParams = 30000;
// Serialises the making of the tables among stations connecting at once.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7254104823015)";

// A steady clock, so setting the system time neither stretches nor cuts a deadline. Its values are
// good only for differences.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

}  // namespace

ServerLink::ServerLink(std::string conninfo, const std::atomic<bool>* stop)
    : conninfo_(std::move(conninfo)), stop_(stop), noticeSink_([](const std::string& text) { platform::ReportNote(text); }) {}

ServerLink::~ServerLink() { Close(); }

std::string ServerLink::Shown() const { return Masked(conninfo_); }

void ServerLink::Close() {
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
  // The next connection has to check the schema again before its runs are sent.
  schemaVersion_ = 0;
}

std::string ServerLink::Said(const std::string& what, const std::string& words) const {
  std::string text = "the fleet store " + Shown() + " " + what;
  const std::string shown = ServerWords(WithoutPassword(words, conninfo_));
  if (!shown.empty()) text += ": " + shown;
  return text;
}

bool ServerLink::Failed(const std::string& what, const std::string& words, std::string& reason) {
  reason = Said(what, words);
  Close();
  return false;
}

bool ServerLink::TimedOut(int timeoutMs, std::string& reason) {
  const std::string limit = timeoutMs % 1000 == 0 ? std::to_string(timeoutMs / 1000) + " s"
                                                  : std::to_string(timeoutMs) + " ms";
  reason = "the fleet store " + Shown() + " did not answer within " + limit;
  if (stop_ && stop_->load()) reason += " (given up: the program is ending)";
  Close();
  return false;
}

bool ServerLink::ConnectFailed(std::string& reason) {
  const std::string message = PQerrorMessage(conn_);
  if (PQconnectionNeedsPassword(conn_)) {
    return Failed("asks for a password and was given none (put it in the password file ~/.pgpass or the service"
                  " file ~/.pg_service.conf)",
                  WithoutVerboseParts(message), reason);
  }
  return Failed(WhatHappened(SqlStateInVerboseMessage(message), true), WithoutVerboseParts(message), reason);
}

void ServerLink::OnNotice(void* self, const pg_result* notice) {
  auto* link = static_cast<ServerLink*>(self);
  const auto field = [notice](int code) {
    const char* value = PQresultErrorField(notice, code);
    return std::string(value ? value : "");
  };
  std::string severity = field(PG_DIAG_SEVERITY_NONLOCALIZED);
  if (severity.empty()) severity = field(PG_DIAG_SEVERITY);
  if (RoutineNotice(severity, field(PG_DIAG_SQLSTATE)) || !link->noticeSink_) return;
  const std::string text = link->Said("says", PQresultErrorMessage(notice));
  if (link->noticesSaid_.insert(text).second) link->noticeSink_(text);
}

bool ServerLink::WaitFor(bool readable, int64_t deadlineMs, std::string& reason) {
  for (;;) {
    if (stop_ && stop_->load()) return false;
    if (deadlineMs - NowMs() <= 0) return false;
    pollfd fd{PQsocket(conn_), static_cast<short>(readable ? POLLIN : POLLOUT), 0};
    if (fd.fd < 0) {
      Failed("lost the connection", "", reason);
      return false;
    }
    const int ready = ::poll(&fd, 1, static_cast<int>(std::min<int64_t>(deadlineMs - NowMs(), 100)));
    if (ready > 0) return true;
  }
}

bool ServerLink::Connect(int timeoutMs, std::string& reason) {
  Close();
  conn_ = PQconnectStart(conninfo_.c_str());
  if (!conn_) return Failed("cannot be reached", "libpq has no memory left", reason);
  // Every notice through the program's own receiver, from the first one
  // of the login on: libpq's would print it on standard error as it came.
  PQsetNoticeReceiver(conn_, &ServerLink::OnNotice, this);
  // The SQLSTATE of a failed login is in its message only at this level.
  PQsetErrorVerbosity(conn_, PQERRORS_VERBOSE);
  if (PQstatus(conn_) == CONNECTION_BAD) return ConnectFailed(reason);
  const int64_t deadline = NowMs() + timeoutMs;
  PostgresPollingStatusType status = PGRES_POLLING_WRITING;
  while (status != PGRES_POLLING_OK) {
    if (status == PGRES_POLLING_FAILED) return ConnectFailed(reason);
    if (!WaitFor(status == PGRES_POLLING_READING, deadline, reason)) {
      return conn_ ? TimedOut(timeoutMs, reason) : false;
    }
    status = PQconnectPoll(conn_);
  }
  PQsetErrorVerbosity(conn_, PQERRORS_DEFAULT);
  if (PQsetnonblocking(conn_, 1) != 0) return Failed("lost the connection", PQerrorMessage(conn_), reason);
  return true;
}

bool ServerLink::Exec(const std::string& sql, const std::vector<QueryParam>& params, QueryResult* result,
                      int64_t* affected, std::string& reason, int timeoutMs) {
  if (!conn_) {
    reason = "the fleet store " + Shown() + " is not connected";
    return false;
  }
  std::vector<std::string> texts(params.size());
  std::vector<unsigned> types(params.size(), 0);
  std::vector<const char*> values(params.size(), nullptr);
  std::vector<int> lengths(params.size(), 0);
  std::vector<int> formats(params.size(), 0);
  for (size_t i = 0; i < params.size(); ++i) {
    if (const auto* number = std::get_if<int64_t>(&params[i])) {
      texts[i] = std::to_string(*number);
      values[i] = texts[i].c_str();
      types[i] = kInt8Oid;
    } else if (const auto* text = std::get_if<std::string>(&params[i])) {
      values[i] = text->data();
      lengths[i] = static_cast<int>(text->size());
      formats[i] = 1;  // binary: the bytes themselves, whatever they are
    }
  }
  if (PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(params.size()), types.data(), values.data(),
                        lengths.data(), formats.data(), 0) != 1) {
    return Failed("lost the connection", PQerrorMessage(conn_), reason);
  }
  const int64_t deadline = NowMs() + timeoutMs;
  const auto waited = [&](bool readable) {
    if (WaitFor(readable, deadline, reason)) return true;
    if (conn_) TimedOut(timeoutMs, reason);
    return false;
  };
  // Everything sent first, then every result read.
  for (int flushed = PQflush(conn_); flushed != 0; flushed = PQflush(conn_)) {
    if (flushed < 0) return Failed("lost the connection", PQerrorMessage(conn_), reason);
    if (!waited(false)) return false;
  }
  Result last;
  std::string error;
  std::string sqlstate;
  for (;;) {
    while (PQisBusy(conn_)) {
      if (!waited(true)) return false;
      if (PQconsumeInput(conn_) != 1) return Failed("lost the connection", PQerrorMessage(conn_), reason);
    }
    Result next(PQgetResult(conn_));
    if (!next) break;
    const ExecStatusType status = PQresultStatus(next.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && error.empty()) {
      error = PQresultErrorMessage(next.get());
      if (error.empty()) error = PQresStatus(status);
      const char* state = PQresultErrorField(next.get(), PG_DIAG_SQLSTATE);
      sqlstate = state ? state : "";
    }
    last = std::move(next);
  }
  if (PQstatus(conn_) == CONNECTION_BAD) {
    return Failed(WhatHappened(sqlstate, false), error.empty() ? PQerrorMessage(conn_) : error, reason);
  }
  if (!error.empty()) {
    reason = Said(WhatHappened(sqlstate, false), error);
    return false;
  }
  if (affected) *affected = last ? std::atoll(PQcmdTuples(last.get())) : 0;
  if (result && last) {
    result->columns.clear();
    result->rows.clear();
    const int columns = PQnfields(last.get());
    for (int c = 0; c < columns; ++c) result->columns.emplace_back(PQfname(last.get(), c));
    for (int r = 0; r < PQntuples(last.get()); ++r) {
      QueryRow row;
      for (int c = 0; c < columns; ++c) {
        if (PQgetisnull(last.get(), r, c)) {
          row.emplace_back(std::nullopt);
        } else if (PQftype(last.get(), c) == kByteaOid) {
          size_t length = 0;
          unsigned char* bytes =
              PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(last.get(), r, c)), &length);
          row.emplace_back(std::string(reinterpret_cast<const char*>(bytes), length));
          PQfreemem(bytes);
        } else {
          row.emplace_back(std::string(PQgetvalue(last.get(), r, c), PQgetlength(last.get(), r, c)));
        }
      }
      result->rows.push_back(std::move(row));
    }
  }
  return true;
}

bool ServerLink::ReadVersion(int& version, std::string& reason) {
  version = 0;
  QueryResult found;
  if (!Exec("SELECT to_regclass('zel_schema') IS NOT NULL, to_regclass('runs') IS NOT NULL", {}, &found, nullptr,
            reason)) {
    return false;
  }
  if (found.rows.at(0).at(0) == "t") {
    QueryResult row;
    if (!Exec("SELECT version FROM zel_schema", {}, &row, nullptr, reason)) return false;
    if (row.rows.empty() || !row.rows[0][0]) {
      reason = "the fleet store " + Shown() + " has no schema version (zel_schema is empty)";
      return false;
    }
    version = static_cast<int>(ToInteger(row.rows[0][0]));
  } else if (found.rows.at(0).at(1) == "t") {
    reason = "the fleet store " + Shown() + " has a table runs of something else, not a results store";
    return false;
  }
  return true;
}

bool ServerLink::EnsureSchema(std::string& reason, const SchemaDefinition& schema) {
  if (schemaVersion_ == schema.version) return true;
  const auto run = [this](const std::string& sql, std::string& why) { return Exec(sql, {}, nullptr, nullptr, why); };
  if (!run("BEGIN", reason)) return false;
  const auto fail = [&] {
    std::string ignored;
    if (conn_) run("ROLLBACK", ignored);
    return false;
  };
  int version = 0;
  if (!run(kSchemaLock, reason) || !ReadVersion(version, reason)) return fail();
  if (!BringSchemaUpToDate(version, schema, run, "the fleet store " + Shown(), reason)) return fail();
  // A store of this version made before its later indexes gets them now.
  if (version == schema.version && !EnsureAdditions(schema, run, reason)) return fail();
  if (!run("COMMIT", reason)) return false;
  schemaVersion_ = schema.version;
  return true;
}

bool ServerLink::CheckSchema(std::string& reason, const SchemaDefinition& schema) {
  int version = 0;
  if (!ReadVersion(version, reason)) return false;
  if (version == 0) {
    reason = "the fleet store " + Shown() + " holds no runs yet: no station has reached it";
    return false;
  }
  // A newer one is refused as a writer refuses it; an older one is read as
  // it is (a sender upgrades it).
  if (version > schema.version) {
    BringSchemaUpToDate(version, schema, nullptr, "the fleet store " + Shown(), reason);
    return false;
  }
  schemaVersion_ = version;
  return true;
}

bool ServerLink::SendRuns(const std::vector<StoredRun>& runs, int64_t& stored, std::string& reason) {
  stored = 0;
  if (!EnsureSchema(reason)) return false;
  const auto run = [this](const std::string& sql, std::string& why) { return Exec(sql, {}, nullptr, nullptr, why); };
  const auto fail = [&] {
    std::string ignored;
    if (conn_) run("ROLLBACK", ignored);
    return false;
  };
  if (!run("BEGIN", reason)) return false;
  // Many rows a statement: one round trip for hundreds of runs.
  static const std::string insertRuns = "INSERT INTO runs (" + RunColumnList() + ") VALUES ";
  for (size_t first = 0; first < runs.size();) {
    const size_t count = std::min(runs.size() - first, kMaxParams / kRunColumnCount);
    std::string sql = insertRuns;
    std::vector<QueryParam> params;
    params.reserve(count * kRunColumnCount);
    for (size_t i = 0; i < count; ++i) {
      sql += i == 0 ? "(" : ",(";
      for (size_t v = 1; v <= kRunColumnCount; ++v) {
        sql += "$" + std::to_string(i * kRunColumnCount + v) + (v < kRunColumnCount ? "," : ")");
      }
      AppendRunValues(runs[first + i], params);
    }
    sql += " ON CONFLICT (run_id) DO NOTHING";
    int64_t added = 0;
    if (!Exec(sql, params, nullptr, &added, reason)) return fail();
    stored += added;
    first += count;
  }
  std::vector<std::pair<const StoredRun*, size_t>> steps;
  for (const StoredRun& r : runs) {
    for (size_t position = 0; position < r.steps.size(); ++position) steps.emplace_back(&r, position);
  }
  static const std::string insertSteps = std::string("INSERT INTO steps (") + kStepColumns + ") VALUES ";
  for (size_t first = 0; first < steps.size();) {
    const size_t count = std::min(steps.size() - first, kMaxParams / kStepColumnCount);
    std::string sql = insertSteps;
    std::vector<QueryParam> params;
    params.reserve(count * kStepColumnCount);
    for (size_t i = 0; i < count; ++i) {
      const auto& [r, position] = steps[first + i];
      const StoredStep& step = r->steps[position];
      sql += i == 0 ? "(" : ",(";
      for (size_t v = 1; v <= kStepColumnCount; ++v) {
        sql += "$" + std::to_string(i * kStepColumnCount + v) + (v < kStepColumnCount ? "," : ")");
      }
      params.insert(params.end(), {r->runId, static_cast<int64_t>(position), step.step, step.outcome, step.durationMs,
                                   step.status});
    }
    sql += " ON CONFLICT (run_id, position) DO NOTHING";
    if (!Exec(sql, params, nullptr, nullptr, reason)) return fail();
    first += count;
  }
  return run("COMMIT", reason);
}

bool ServerLink::SendEvents(const std::vector<StoredEvent>& events, int64_t& stored, std::string& reason) {
  stored = 0;
  if (events.empty()) return true;
  if (!EnsureSchema(reason)) return false;
  const auto run = [this](const std::string& sql, std::string& why) { return Exec(sql, {}, nullptr, nullptr, why); };
  if (!run("BEGIN", reason)) return false;
  static const std::string insertEvents = "INSERT INTO unit_events (" + EventColumnList() + ") VALUES ";
  for (size_t first = 0; first < events.size();) {
    const size_t count = std::min(events.size() - first, kMaxParams / kEventColumnCount);
    std::string sql = insertEvents;
    std::vector<QueryParam> params;
    params.reserve(count * kEventColumnCount);
    for (size_t i = 0; i < count; ++i) {
      sql += i == 0 ? "(" : ",(";
      for (size_t v = 1; v <= kEventColumnCount; ++v) {
        sql += "$" + std::to_string(i * kEventColumnCount + v) + (v < kEventColumnCount ? "," : ")");
      }
      AppendEventValues(events[first + i], params);
    }
    sql += " ON CONFLICT (event_id) DO NOTHING";
    int64_t added = 0;
    if (!Exec(sql, params, nullptr, &added, reason)) {
      std::string ignored;
      if (conn_) run("ROLLBACK", ignored);
      return false;
    }
    stored += added;
    first += count;
  }
  return run("COMMIT", reason);
}

}  // namespace zel::store
