// Values that go into a statement and rows that come back, the same for
// both back ends: every value bound (never part of the SQL), every value of
// a row as its bytes (integers in decimal), NULL as nullopt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zel::store {

using QueryParam = std::variant<std::nullptr_t, int64_t, std::string>;
using QueryRow = std::vector<std::optional<std::string>>;  // nullopt: NULL

struct QueryResult {
  std::vector<std::string> columns;
  std::vector<QueryRow> rows;
};

// A decimal column's value; 0 for NULL or text that is no number.
int64_t ToInteger(const std::optional<std::string>& text);

}  // namespace zel::store
