// What the report reads a results store through: one query at a time, the
// values bound as parameters, every value of a row back as its bytes. The
// SQLite file of a station and the fleet's PostgreSQL server each have one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zel::report {

// A bound value. `Bytes` is a text from outside (a station, a port): the
// store keeps it as the bytes it came as (PostgreSQL: bytea).
struct Param {
  enum class Kind { Int, Text, Bytes } kind = Kind::Int;
  int64_t number = 0;
  std::string text;

  static Param Int(int64_t value) { return {Kind::Int, value, {}}; }
  static Param Text(std::string value) { return {Kind::Text, 0, std::move(value)}; }
  static Param Bytes(std::string value) { return {Kind::Bytes, 0, std::move(value)}; }
};

// A row's values in the order the query selects them; nullopt for NULL.
// Numbers come as their decimal text, outside texts as their bytes.
using Row = std::vector<std::optional<std::string>>;

// Where the two back ends spell a query differently.
enum class Dialect { Sqlite, Postgres };

class ReportSource {
 public:
  virtual ~ReportSource() = default;
  // Runs one read-only statement. Parameters are written ?1, ?2 ... in the
  // SQL (each source turns them into its own form). False, with `reason`
  // saying why, when the statement could not be run.
  virtual bool Query(const std::string& sql, const std::vector<Param>& params, std::vector<Row>& rows,
                     std::string& reason) = 0;
  virtual Dialect SqlDialect() const = 0;
  // A connection of its own to the same store, for queries that run at
  // the same time on other threads (SQLite's readers and PostgreSQL's
  // sessions each work in parallel). nullptr, with `reason`, where there
  // is none: the caller then asks this one, one query after the other.
  virtual std::unique_ptr<ReportSource> Another(std::string& reason) {
    reason = "no second connection";
    return nullptr;
  }
};

}  // namespace zel::report
