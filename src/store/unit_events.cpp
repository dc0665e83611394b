#include "store/unit_events.h"

#include "store/sqlite_db.h"

namespace zel::store {

std::string EventColumnList(const std::string& prefix) {
  std::string list;
  for (const char* name : {"event_id", "kind", "serial", "station", "operator", "at", "at_ms", "rule", "note"}) {
    list += (list.empty() ? "" : ", ") + prefix + name;
  }
  return list;
}

void AppendEventValues(const StoredEvent& event, std::vector<QueryParam>& values) {
  const auto optional = [](const std::optional<std::string>& text) {
    return text ? QueryParam(*text) : QueryParam(nullptr);
  };
  values.insert(values.end(), {event.eventId, event.kind, optional(event.serial), event.station, event.operatorName,
                               event.at, event.atMs, optional(event.rule), optional(event.note)});
}

StoredEvent EventFromRow(const QueryRow& row, size_t first) {
  const auto at = [&](size_t column) -> const std::optional<std::string>& {
    static const std::optional<std::string> kMissing;
    return first + column < row.size() ? row[first + column] : kMissing;
  };
  StoredEvent event;
  event.eventId = at(0).value_or("");
  event.kind = at(1).value_or("");
  event.serial = at(2);
  event.station = at(3).value_or("");
  event.operatorName = at(4).value_or("");
  event.at = at(5).value_or("");
  event.atMs = ToInteger(at(6));
  event.rule = at(7);
  event.note = at(8);
  return event;
}

void BindEvent(SqliteStatement& statement, const StoredEvent& event, int first) {
  statement.Bind(first, event.eventId);
  statement.Bind(first + 1, event.kind);
  statement.Bind(first + 2, event.serial);
  statement.Bind(first + 3, event.station);
  statement.Bind(first + 4, event.operatorName);
  statement.Bind(first + 5, event.at);
  statement.Bind(first + 6, event.atMs);
  statement.Bind(first + 7, event.rule);
  statement.Bind(first + 8, event.note);
}

StoredEvent ReadEvent(const SqliteStatement& row, int first) {
  StoredEvent event;
  event.eventId = row.Text(first);
  event.kind = row.Text(first + 1);
  event.serial = row.OptionalText(first + 2);
  event.station = row.Text(first + 3);
  event.operatorName = row.Text(first + 4);
  event.at = row.Text(first + 5);
  event.atMs = row.Integer(first + 6);
  event.rule = row.OptionalText(first + 7);
  event.note = row.OptionalText(first + 8);
  return event;
}

}  // namespace zel::store
