// What happens to a unit besides its runs, as the store keeps it: a repair
// (who, when, what was done), from which the station's rules count the
// unit's failures again, and a refusal by the station's rules (which rule,
// where, when), for the report to count. One row of `unit_events` each,
// queued for the fleet's server as runs are, and sent to it exactly once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/query_values.h"

namespace zel::store {

class SqliteStatement;

inline constexpr const char* kRepairEvent = "repair";
inline constexpr const char* kRefusalEvent = "refusal";

struct StoredEvent {
  std::string eventId;  // a random UUID
  std::string kind;     // kRepairEvent or kRefusalEvent
  std::optional<std::string> serial;  // none: a refusal of a run without a serial number
  std::string station;
  std::string operatorName;
  std::string at;     // ISO 8601 local time with its offset
  int64_t atMs = 0;   // the same instant, milliseconds since 1970 UTC
  std::optional<std::string> rule;  // a refusal's rule (rules::RuleName)
  std::optional<std::string> note;  // a repair's note; a refusal's reason

  bool operator==(const StoredEvent&) const = default;
};

// "event_id, kind, serial, ...", in the table's order, each after `prefix`.
inline constexpr size_t kEventColumnCount = 9;
std::string EventColumnList(const std::string& prefix = "");
// The event's values in the columns' order, appended to `values`.
void AppendEventValues(const StoredEvent& event, std::vector<QueryParam>& values);
// An event from the columns of `row` starting at `first`.
StoredEvent EventFromRow(const QueryRow& row, size_t first = 0);
// The same on SQLite's own statements.
void BindEvent(SqliteStatement& statement, const StoredEvent& event, int first = 1);
StoredEvent ReadEvent(const SqliteStatement& row, int first = 0);

}  // namespace zel::store
