#include "store/server_link.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <libpq-fe.h>
#include <memory>
#include <poll.h>

#include "store/store_setting.h"

namespace zel::store {
namespace {

constexpr unsigned kByteaOid = 17;
// Values a statement may carry: PostgreSQL's limit is 65535.
constexpr size_t kMaxParams = 30000;
// Serialises the making of the tables among stations connecting at once.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7254104823015)";

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// libpq's messages end in a line end and may run over lines.
std::string OneLineMessage(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

QueryParam Text(const std::string& value) { return value; }
QueryParam Optional(const std::optional<std::string>& value) {
  return value ? QueryParam(*value) : QueryParam(nullptr);
}

}  // namespace

ServerLink::ServerLink(std::string conninfo, const std::atomic<bool>* stop)
    : conninfo_(std::move(conninfo)), stop_(stop) {}

ServerLink::~ServerLink() { Close(); }

std::string ServerLink::Shown() const { return Masked(conninfo_); }

void ServerLink::Close() {
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
  schemaVersion_ = 0;
}

bool ServerLink::Failed(const std::string& what, std::string& reason) {
  reason = "the fleet store " + Shown() + ": " + WithoutPassword(OneLineMessage(what), conninfo_);
  Close();
  return false;
}

bool ServerLink::WaitFor(bool readable, int64_t deadlineMs, std::string& reason) {
  for (;;) {
    if (stop_ && stop_->load()) return Failed("given up: the program is ending", reason);
    const int64_t left = deadlineMs - NowMs();
    if (left <= 0) return Failed("no answer in the time allowed", reason);
    pollfd fd{PQsocket(conn_), static_cast<short>(readable ? POLLIN : POLLOUT), 0};
    if (fd.fd < 0) return Failed("the connection is gone", reason);
    const int ready = ::poll(&fd, 1, static_cast<int>(std::min<int64_t>(left, 100)));
    if (ready > 0) return true;
  }
}

bool ServerLink::Connect(int timeoutMs, std::string& reason) {
  Close();
  conn_ = PQconnectStart(conninfo_.c_str());
  if (!conn_) return Failed("out of memory", reason);
  if (PQstatus(conn_) == CONNECTION_BAD) return Failed(PQerrorMessage(conn_), reason);
  const int64_t deadline = NowMs() + timeoutMs;
  PostgresPollingStatusType status = PGRES_POLLING_WRITING;
  while (status != PGRES_POLLING_OK) {
    if (status == PGRES_POLLING_FAILED) return Failed(PQerrorMessage(conn_), reason);
    if (!WaitFor(status == PGRES_POLLING_READING, deadline, reason)) {
      reason = "the fleet store " + Shown() + " did not answer within " + std::to_string(timeoutMs / 1000) + " s";
      if (stop_ && stop_->load()) reason += " (given up: the program is ending)";
      return false;
    }
    status = PQconnectPoll(conn_);
  }
  if (PQsetnonblocking(conn_, 1) != 0) return Failed(PQerrorMessage(conn_), reason);
  return true;
}

bool ServerLink::Exec(const std::string& sql, const std::vector<QueryParam>& params, QueryResult* result,
                      int64_t* affected, std::string& reason, int timeoutMs) {
  if (!conn_) {
    reason = "the fleet store " + Shown() + ": not connected";
    return false;
  }
  std::vector<std::string> texts(params.size());
  std::vector<const char*> values(params.size(), nullptr);
  std::vector<int> lengths(params.size(), 0);
  std::vector<int> formats(params.size(), 0);
  for (size_t i = 0; i < params.size(); ++i) {
    if (const auto* number = std::get_if<int64_t>(&params[i])) {
      texts[i] = std::to_string(*number);
      values[i] = texts[i].c_str();
    } else if (const auto* text = std::get_if<std::string>(&params[i])) {
      values[i] = text->data();
      lengths[i] = static_cast<int>(text->size());
      formats[i] = 1;  // binary: the bytes themselves, whatever they are
    }
  }
  if (PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(), lengths.data(),
                        formats.data(), 0) != 1) {
    return Failed(PQerrorMessage(conn_), reason);
  }
  const int64_t deadline = NowMs() + timeoutMs;
  const auto timedOut = [&] {
    reason = "the fleet store " + Shown() + " did not answer within " + std::to_string(timeoutMs / 1000) + " s";
    if (stop_ && stop_->load()) reason += " (given up: the program is ending)";
    return false;
  };
  // Everything sent first, then every result read.
  for (int flushed = PQflush(conn_); flushed != 0; flushed = PQflush(conn_)) {
    if (flushed < 0) return Failed(PQerrorMessage(conn_), reason);
    if (!WaitFor(false, deadline, reason)) return timedOut();
  }
  Result last;
  std::string error;
  for (;;) {
    while (PQisBusy(conn_)) {
      if (!WaitFor(true, deadline, reason)) return timedOut();
      if (PQconsumeInput(conn_) != 1) return Failed(PQerrorMessage(conn_), reason);
    }
    Result next(PQgetResult(conn_));
    if (!next) break;
    const ExecStatusType status = PQresultStatus(next.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && error.empty()) {
      error = PQresultErrorMessage(next.get());
      if (error.empty()) error = PQresStatus(status);
    }
    last = std::move(next);
  }
  if (PQstatus(conn_) == CONNECTION_BAD) return Failed(error.empty() ? PQerrorMessage(conn_) : error, reason);
  if (!error.empty()) {
    reason = "the fleet store " + Shown() + ": " + WithoutPassword(OneLineMessage(error), conninfo_);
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

bool ServerLink::EnsureSchema(std::string& reason, const SchemaDefinition& schema) {
  if (schemaVersion_ == schema.version) return true;
  const auto run = [this](const std::string& sql, std::string& why) { return Exec(sql, {}, nullptr, nullptr, why); };
  QueryResult found;
  if (!run("BEGIN", reason)) return false;
  const auto fail = [&] {
    std::string ignored;
    if (conn_) run("ROLLBACK", ignored);
    return false;
  };
  if (!run(kSchemaLock, reason) ||
      !Exec("SELECT to_regclass('zel_schema') IS NOT NULL, to_regclass('runs') IS NOT NULL", {}, &found, nullptr,
            reason)) {
    return fail();
  }
  int version = 0;
  if (found.rows.at(0).at(0) == "t") {
    QueryResult row;
    if (!Exec("SELECT version FROM zel_schema", {}, &row, nullptr, reason)) return fail();
    if (row.rows.empty() || !row.rows[0][0]) {
      reason = "the fleet store " + Shown() + ": the schema version is missing";
      return fail();
    }
    version = static_cast<int>(ToInteger(row.rows[0][0]));
  } else if (found.rows.at(0).at(1) == "t") {
    reason = "the fleet store " + Shown() + " has a table runs of something else, not a results store";
    return fail();
  }
  if (!BringSchemaUpToDate(version, schema, run, "the fleet store " + Shown(), reason)) return fail();
  // A store of this version made before its later indexes gets them now.
  if (version == schema.version && !EnsureAdditions(schema, run, reason)) return fail();
  if (!run("COMMIT", reason)) return false;
  schemaVersion_ = schema.version;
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
  constexpr size_t kRunValues = 22;
  for (size_t first = 0; first < runs.size();) {
    const size_t count = std::min(runs.size() - first, kMaxParams / kRunValues);
    std::string sql =
        "INSERT INTO runs (run_id, record_format, started, started_ms, duration_ms, station, operator, serial,"
        " socket, port, device, transport, version, status, outcome, failed_step, port_failure, tool_version,"
        " loop_id, iteration, trace_file, trace_lost) VALUES ";
    std::vector<QueryParam> params;
    params.reserve(count * kRunValues);
    for (size_t i = 0; i < count; ++i) {
      const StoredRun& r = runs[first + i];
      sql += i == 0 ? "(" : ",(";
      for (size_t v = 1; v <= kRunValues; ++v) {
        sql += "$" + std::to_string(i * kRunValues + v) + (v < kRunValues ? "," : ")");
      }
      for (QueryParam& value : std::vector<QueryParam>{
               Text(r.runId), r.recordFormat, Text(r.started), r.startedMs, r.durationMs, Text(r.station),
               Text(r.operatorName), Optional(r.serial), r.socket, Text(r.port), Text(r.device), Text(r.transport),
               Optional(r.version), Text(r.status), Text(r.outcome), Optional(r.failedStep), Optional(r.portFailure),
               Text(r.toolVersion), Optional(r.loopId),
               r.iteration ? QueryParam(*r.iteration) : QueryParam(nullptr), Optional(r.traceFile),
               Optional(r.traceLost)}) {
        params.push_back(std::move(value));
      }
    }
    sql += " ON CONFLICT (run_id) DO NOTHING";
    int64_t added = 0;
    if (!Exec(sql, params, nullptr, &added, reason)) return fail();
    stored += added;
    first += count;
  }
  constexpr size_t kStepValues = 6;
  std::vector<std::pair<const StoredRun*, size_t>> steps;
  for (const StoredRun& r : runs) {
    for (size_t position = 0; position < r.steps.size(); ++position) steps.emplace_back(&r, position);
  }
  for (size_t first = 0; first < steps.size();) {
    const size_t count = std::min(steps.size() - first, kMaxParams / kStepValues);
    std::string sql = "INSERT INTO steps (run_id, position, step, outcome, duration_ms, status) VALUES ";
    std::vector<QueryParam> params;
    params.reserve(count * kStepValues);
    for (size_t i = 0; i < count; ++i) {
      const auto& [r, position] = steps[first + i];
      const StoredStep& step = r->steps[position];
      sql += i == 0 ? "(" : ",(";
      for (size_t v = 1; v <= kStepValues; ++v) {
        sql += "$" + std::to_string(i * kStepValues + v) + (v < kStepValues ? "," : ")");
      }
      params.insert(params.end(), {Text(r->runId), static_cast<int64_t>(position), Text(step.step),
                                   Text(step.outcome), step.durationMs, Text(step.status)});
    }
    sql += " ON CONFLICT (run_id, position) DO NOTHING";
    if (!Exec(sql, params, nullptr, nullptr, reason)) return fail();
    first += count;
  }
  return run("COMMIT", reason);
}

}  // namespace zel::store
