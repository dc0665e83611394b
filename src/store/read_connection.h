// A read connection to either back end for whoever asks the store a
// question (the results program's subcommands, the report): SQL with
// placeholders $1, $2, ... that both SQLite and PostgreSQL take, every
// value bound, results as texts (integers in decimal, bytes as stored).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "store/schema.h"
#include "store/store_setting.h"
#include "store/stored_run.h"

namespace zel::store {

using QueryParam = std::variant<std::nullptr_t, int64_t, std::string>;
using QueryRow = std::vector<std::optional<std::string>>;  // nullopt: NULL

struct QueryResult {
  std::vector<std::string> columns;
  std::vector<QueryRow> rows;
};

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
};

enum class ReadFrom {
  Fleet,  // the server when the setting names one, else the station's file
  Local,  // the station's file
};

// Null with a reason when the store cannot be read (no file yet, a server
// that does not answer within `timeoutMs`, a newer schema).
std::unique_ptr<ReadConnection> OpenReadConnection(const StoreSetting& setting, ReadFrom from, std::string& reason,
                                                   int timeoutMs = 10000);

// Every run in the order they started (with `serial`: that unit's only),
// page by page, with its steps; `each` returning false stops it. False with
// a reason when a query failed or a row holds a word this program does not
// know.
bool ForEachRun(ReadConnection& connection, const std::optional<std::string>& serial,
                const std::function<bool(const StoredRun&)>& each, std::string& reason);

// A decimal column's value; 0 for NULL or text that is no number.
int64_t ToInteger(const std::optional<std::string>& text);

}  // namespace zel::store
