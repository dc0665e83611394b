#include "report/store_source.h"

#include <cctype>

#include "store/server_link.h"

namespace zel::report {
namespace {

// A PostgreSQL session of the report's: room for its groupings by unit (a
// million units' hash table in memory rather than in batches on disk).
bool PrepareSession(store::ReadConnection& connection, std::string& reason) {
  if (connection.Kind() != store::Backend::Postgres) return true;
  store::QueryResult ignored;
  return connection.Query("SET work_mem = '128MB'", {}, ignored, reason);
}

}  // namespace

std::string DollarPlaceholders(const std::string& sql) {
  std::string out = sql;
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] == '?' && std::isdigit(static_cast<unsigned char>(out[i + 1]))) out[i] = '$';
  }
  return out;
}

bool StoreSource::Query(const std::string& sql, const std::vector<Param>& params, std::vector<Row>& rows,
                        std::string& reason) {
  rows.clear();
  std::vector<store::QueryParam> values;
  values.reserve(params.size());
  // Texts and bytes alike go as their bytes: the statement says whether a
  // column holds text or bytea.
  for (const Param& param : params) {
    if (param.kind == Param::Kind::Int) {
      values.emplace_back(param.number);
    } else {
      values.emplace_back(param.text);
    }
  }
  store::QueryResult result;
  if (!connection_->Query(DollarPlaceholders(sql), values, result, reason)) return false;
  rows = std::move(result.rows);
  return true;
}

Dialect StoreSource::SqlDialect() const {
  return connection_->Kind() == store::Backend::Postgres ? Dialect::Postgres : Dialect::Sqlite;
}

std::unique_ptr<ReportSource> StoreSource::Another(std::string& reason) {
  std::unique_ptr<store::ReadConnection> another = connection_->Another(reason);
  if (!another || !PrepareSession(*another, reason)) return nullptr;
  return std::make_unique<StoreSource>(std::move(another));
}

std::unique_ptr<ReportSource> OpenStoreSource(const store::StoreSetting& setting, std::string& reason) {
  std::unique_ptr<store::ReadConnection> connection =
      store::OpenReadConnection(setting, store::ReadFrom::Fleet, reason, store::kConnectTimeoutMs);
  if (!connection || !PrepareSession(*connection, reason)) return nullptr;
  return std::make_unique<StoreSource>(std::move(connection));
}

}  // namespace zel::report
