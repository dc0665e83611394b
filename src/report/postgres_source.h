// The fleet's results store: a PostgreSQL server, reached by a libpq
// connection string (postgresql://...).
#pragma once

#include <memory>
#include <string>

#include "report/report_source.h"

struct pg_conn;

namespace zel::report {

class PostgresSource : public ReportSource {
 public:
  // nullptr, with `reason`, when the server cannot be reached. The reason
  // is libpq's, which never repeats a password.
  static std::unique_ptr<PostgresSource> Connect(const std::string& conninfo, std::string& reason);
  ~PostgresSource() override;

  bool Query(const std::string& sql, const std::vector<Param>& params, std::vector<Row>& rows,
             std::string& reason) override;
  Dialect SqlDialect() const override { return Dialect::Postgres; }
  std::unique_ptr<ReportSource> Another(std::string& reason) override { return Connect(conninfo_, reason); }

 private:
  PostgresSource(pg_conn* conn, std::string conninfo) : conn_(conn), conninfo_(std::move(conninfo)) {}
  pg_conn* conn_;
  std::string conninfo_;  // kept for another session; never shown (it may hold a password)
};

// "?1" as "$1": the report's queries are written in SQLite's form.
std::string PostgresPlaceholders(const std::string& sql);
// A bytea value in PostgreSQL's hex output form ("\x4142") as its bytes.
bool DecodeByteaHex(const char* text, size_t length, std::string& bytes);

}  // namespace zel::report
