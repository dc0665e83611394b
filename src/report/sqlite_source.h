// A station's results store: an SQLite file, opened read-only.
#pragma once

#include <memory>
#include <string>

#include "report/report_source.h"

struct sqlite3;

namespace zel::report {

class SqliteSource : public ReportSource {
 public:
  // Opens the file read-only; nullptr, with `reason`, when it cannot be
  // opened (a missing file is not made).
  static std::unique_ptr<SqliteSource> Open(const std::string& path, std::string& reason);
  ~SqliteSource() override;

  bool Query(const std::string& sql, const std::vector<Param>& params, std::vector<Row>& rows,
             std::string& reason) override;
  Dialect SqlDialect() const override { return Dialect::Sqlite; }
  std::unique_ptr<ReportSource> Another(std::string& reason) override { return Open(path_, reason); }

 private:
  SqliteSource(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  sqlite3* db_;
  std::string path_;
};

}  // namespace zel::report
