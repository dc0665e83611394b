/*
 * Runs the report's SQL on a PostgreSQL server through libpq and hands back rows of optional
 * strings. Connect is the way to an object: it opens the session and sets the bytea output form
 * that Query later relies on. Query rewrites the placeholders, sends the parameters apart from the
 * SQL text and copies the values out before it clears the result. The object owns its connection
 * and closes it when destroyed.
 */
#include "report/postgres_source.h"

#include <libpq-fe.h>

#include <cctype>

namespace zel::report {
namespace {

constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kTextOid = 25;

// libpq ends its messages with a newline, which would split a reason that is put into a longer
// line. A null message gives an empty text.
std::string Trimmed(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PostgresPlaceholders(const std::string& sql) {
  std::string out;
  out.reserve(sql.size());
  for (size_t i = 0; i < sql.size(); ++i) {
    // Just the mark before a digit changes, so "?12" becomes "$12" and the length stays the same;
    // a '?' without a digit after it is kept.
    const bool placeholder = sql[i] == '?' && i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1]));
    out += placeholder ? '$' : sql[i];
  }
  return out;
}

bool DecodeByteaHex(const char* text, size_t length, std::string& bytes) {
  bytes.clear();
  // Each byte takes two digits after the two-character prefix, so a valid length is even: "\x4142"
  // is 6 long and gives 2 bytes, and "\x" alone is an empty value.
  if (length < 2 || text[0] != '\\' || text[1] != 'x' || length % 2 != 0) return false;
  bytes.reserve((length - 2) / 2);
  for (size_t i = 2; i < length; i += 2) {
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

std::unique_ptr<PostgresSource> PostgresSource::Connect(const std::string& conninfo, std::string& reason) {
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    reason = "cannot reach the results server: " + Trimmed(conn ? PQerrorMessage(conn) : "out of memory");
    // libpq hands out a connection object even when connecting failed, so it has to be released
    // here too; PQfinish accepts null.
    PQfinish(conn);
    return nullptr;
  }
  // Reading only; bytea in the hex form that DecodeByteaHex reads; room on
  // the server for the report's groupings by unit (a million units' hash
  // table in memory rather than in batches on disk), for this session only.
  PGresult* set = PQexec(conn, "SET default_transaction_read_only = on; SET bytea_output = 'hex'; "
                               "SET work_mem = '128MB'");
  // PQexec stops at the first statement that fails and returns the last result, so this one check
  // covers all three settings.
  const bool ok = PQresultStatus(set) == PGRES_COMMAND_OK;
  if (!ok) reason = "results server: " + Trimmed(PQerrorMessage(conn));
  PQclear(set);
  if (!ok) {
    PQfinish(conn);
    return nullptr;
  }
  return std::unique_ptr<PostgresSource>(new PostgresSource(conn, conninfo));
}

PostgresSource::~PostgresSource() { PQfinish(conn_); }

bool PostgresSource::Query(const std::string& sql, const std::vector<Param>& params, std::vector<Row>& rows,
                           std::string& reason) {
  rows.clear();
  std::vector<Oid> types;
  std::vector<std::string> texts;
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  texts.reserve(params.size());
  for (const Param& p : params) {
    switch (p.kind) {
      case Param::Kind::Int:
        types.push_back(kInt8Oid);
        texts.push_back(std::to_string(p.number));
        formats.push_back(0);
        break;
      case Param::Kind::Text:
        types.push_back(kTextOid);
        texts.push_back(p.text);
        formats.push_back(0);
        break;
      case Param::Kind::Bytes:  // sent as its bytes, whatever they are
        types.push_back(kByteaOid);
        texts.push_back(p.text);
        // Format 1 is binary, where libpq goes by the length given, so zero bytes pass; with
        // format 0 it reads up to the terminating null.
        formats.push_back(1);
        break;
    }
  }
  // The pointers are taken once `texts` is complete, as a string added later could move the others
  // and leave them dangling.
  for (const std::string& text : texts) {
    values.push_back(text.data());
    lengths.push_back(static_cast<int>(text.size()));
  }
  const std::string statement = PostgresPlaceholders(sql);
  // The last 0 asks for results as text: numbers arrive as decimal digits and bytea as hex.
  PGresult* result = PQexecParams(conn_, statement.c_str(), static_cast<int>(params.size()), types.data(),
                                  values.data(), lengths.data(), formats.data(), 0);
  if (PQresultStatus(result) != PGRES_TUPLES_OK) {
    reason = Trimmed(PQresultErrorMessage(result));
    // Without a result object there is no result message, and the connection's own message is
    // used.
    if (reason.empty()) reason = Trimmed(PQerrorMessage(conn_));
    PQclear(result);
    return false;
  }
  const int columns = PQnfields(result);
  const int count = PQntuples(result);
  rows.reserve(static_cast<size_t>(count));
  for (int r = 0; r < count; ++r) {
    Row row(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      // A NULL stays an empty optional, which callers can tell from an empty string.
      if (PQgetisnull(result, r, c)) continue;
      const char* text = PQgetvalue(result, r, c);
      const size_t length = static_cast<size_t>(PQgetlength(result, r, c));
      if (PQftype(result, c) == kByteaOid) {
        std::string bytes;
        if (!DecodeByteaHex(text, length, bytes)) {
          reason = "the results server sent a bytea value in a form this program does not read";
          PQclear(result);
          return false;
        }
        row[c] = std::move(bytes);
      } else {
        row[c] = std::string(text, length);
      }
    }
    rows.push_back(std::move(row));
  }
  PQclear(result);
  return true;
}

}  // namespace zel::report
