// The report reads a results store through the store's own read connection
// (store/read_connection.h): the station's SQLite file as every program
// opens it (never a FIFO or a device, a missing file never made), or the
// fleet's server within a connect deadline and in a session that only
// reads. The report has no database code of its own.
#pragma once

#include <memory>
#include <string>

#include "report/report_source.h"
#include "store/read_connection.h"
#include "store/store_setting.h"

namespace zel::report {

class StoreSource final : public ReportSource {
 public:
  explicit StoreSource(std::unique_ptr<store::ReadConnection> connection) : connection_(std::move(connection)) {}

  bool Query(const std::string& sql, const std::vector<Param>& params, std::vector<Row>& rows,
             std::string& reason) override;
  Dialect SqlDialect() const override;
  std::unique_ptr<ReportSource> Another(std::string& reason) override;

 private:
  std::unique_ptr<store::ReadConnection> connection_;
};

// The store of `setting` for the report: the fleet's server when it names
// one, else the station's file. Null with a reason (the password masked).
std::unique_ptr<ReportSource> OpenStoreSource(const store::StoreSetting& setting, std::string& reason);

// The report's queries are written with ?1, ?2, ...: the store's read
// connection takes $1, $2, ... on both back ends.
std::string DollarPlaceholders(const std::string& sql);

}  // namespace zel::report
