#include "store/store_setting.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace zel::store {
namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool IsUri(const std::string& value) {
  return StartsWith(value, "postgresql://") || StartsWith(value, "postgres://");
}

// The value of one key=value pair from `at` (after the '='), as libpq reads
// it: a quoted value up to its closing quote (\' and \\ inside), otherwise
// up to white space. Returns where it ends.
size_t ValueEnd(const std::string& text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  if (at < text.size() && text[at] == '\'') {
    // A backslash takes the next character with it, so in 'a\'b' the inner quote does not end the
    // value; the closing quote counts as part of it.
    for (++at; at < text.size(); ++at) {
      if (text[at] == '\\' && at + 1 < text.size()) {
        ++at;
      } else if (text[at] == '\'') {
        return at + 1;
      }
    }
    return text.size();
  }
  while (at < text.size() && text[at] != ' ' && text[at] != '\t' && text[at] != '\n') ++at;
  return at;
}

// Where a "password" keyword is followed by '=' anywhere in `text`, also
// inside another value (a quote left open swallows the rest of a string
// libpq cannot read): the value's start and end, up to white space or its
// closing quote. More is masked rather than less.
std::vector<std::pair<size_t, size_t>> LoosePasswordValues(const std::string& text) {
  std::vector<std::pair<size_t, size_t>> found;
  for (size_t at = text.find("password"); at != std::string::npos; at = text.find("password", at + 1)) {
    size_t equals = at + 8;
    while (equals < text.size() && (text[equals] == ' ' || text[equals] == '\t')) ++equals;
    if (equals >= text.size() || text[equals] != '=') continue;
    size_t value = equals + 1;
    while (value < text.size() && (text[value] == ' ' || text[value] == '\t')) ++value;
    const size_t end = ValueEnd(text, value);
    if (end > value) found.emplace_back(value, end);
  }
  return found;
}

// Copies the text pair by pair: "host=db password=pw port=5" becomes "host=db password=***
// port=5". Each round ends past its '=', so the loop moves on even when a value is empty.
std::string MaskKeyValue(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t equals = text.find('=', at);
    if (equals == std::string::npos) {
      out += text.substr(at);
      break;
    }
    // The key: the word before the '=' (spaces allowed around it).
    size_t keyEnd = equals;
    while (keyEnd > at && (text[keyEnd - 1] == ' ' || text[keyEnd - 1] == '\t')) --keyEnd;
    size_t keyStart = keyEnd;
    while (keyStart > at && text[keyStart - 1] != ' ' && text[keyStart - 1] != '\t') --keyStart;
    const std::string key = text.substr(keyStart, keyEnd - keyStart);
    const size_t end = ValueEnd(text, equals + 1);
    out += text.substr(at, equals + 1 - at);
    out += key == "password" ? "***" : text.substr(equals + 1, end - equals - 1);
    at = end;
  }
  return out;
}

// Where a URI's password is: from the first ':' of its user part to the
// last '@' of the string, however the password is written (a '/', '?' or
// '@' in it unescaped included): more is masked rather than less. npos
// when it has none.
std::pair<size_t, size_t> UriPasswordSpan(const std::string& uri) {
  const size_t scheme = uri.find("://") + 3;
  const size_t at = uri.rfind('@');
  if (at == std::string::npos || at < scheme) return {std::string::npos, 0};
  const size_t colon = uri.find(':', scheme);
  if (colon == std::string::npos || colon > at) return {std::string::npos, 0};
  return {colon + 1, at - colon - 1};
}

// The password=... parameters of a URI's query from `from` on: where each
// value starts and its length.
std::vector<std::pair<size_t, size_t>> UriQueryPasswords(const std::string& uri, size_t from) {
  std::vector<std::pair<size_t, size_t>> found;
  size_t start = uri.find('?', from);
  while (start != std::string::npos) {
    ++start;
    const size_t end = std::min(uri.find('&', start), uri.size());
    if (uri.compare(start, 9, "password=") == 0) found.emplace_back(start + 9, end - start - 9);
    start = end < uri.size() ? end : std::string::npos;
  }
  return found;
}

std::string MaskUri(const std::string& uri) {
  std::string text = uri;
  const auto [password, length] = UriPasswordSpan(text);
  size_t queryFrom = text.find("://") + 3;
  if (password != std::string::npos) {
    text.replace(password, length, "***");
    queryFrom = password + 3;
  }
  // From the end, so that each replacement leaves the places before it.
  const std::vector<std::pair<size_t, size_t>> query = UriQueryPasswords(text, queryFrom);
  for (auto it = query.rbegin(); it != query.rend(); ++it) text.replace(it->first, it->second, "***");
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A key=value string's password values, as written and as libpq reads them
// (a quoted value without its quotes and backslashes).
void KeyValuePasswords(const std::string& text, std::vector<std::string>& found) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t equals = text.find('=', at);
    if (equals == std::string::npos) break;
    size_t keyEnd = equals;
    while (keyEnd > at && (text[keyEnd - 1] == ' ' || text[keyEnd - 1] == '\t')) --keyEnd;
    size_t keyStart = keyEnd;
    while (keyStart > at && text[keyStart - 1] != ' ' && text[keyStart - 1] != '\t') --keyStart;
    const size_t end = ValueEnd(text, equals + 1);
    if (text.compare(keyStart, keyEnd - keyStart, "password") == 0) {
      size_t value = equals + 1;
      while (value < end && (text[value] == ' ' || text[value] == '\t')) ++value;
      const std::string raw = text.substr(value, end - value);
      found.push_back(raw);
      if (!raw.empty() && raw[0] == '\'') {
        std::string unquoted;
        for (size_t i = 1; i < raw.size() && raw[i] != '\''; ++i) {
          if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
          unquoted += raw[i];
        }
        found.push_back(unquoted);
      }
    }
    at = end;
  }
}

// Every form of the password that `conninfo` holds that a message might
// echo: as libpq reads it, and as it is written in the string (libpq cannot
// read every string that holds one). The longest first.
std::vector<std::string> PasswordsIn(const std::string& conninfo) {
  std::vector<std::string> found;
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  PQfreemem(error);
  if (options) {
    for (PQconninfoOption* option = options; option->keyword; ++option) {
      if (std::strcmp(option->keyword, "password") == 0 && option->val) found.emplace_back(option->val);
    }
    PQconninfoFree(options);
  }
  if (IsUri(conninfo)) {
    const auto [password, length] = UriPasswordSpan(conninfo);
    if (password != std::string::npos) {
      const std::string span = conninfo.substr(password, length);
      found.push_back(span);
      found.push_back(span.substr(0, span.find('@')));  // where a reader ends it at its first '@'
    }
    for (const auto& [start, size] : UriQueryPasswords(conninfo, conninfo.find("://") + 3)) {
      found.push_back(conninfo.substr(start, size));
    }
    for (size_t i = 0, n = found.size(); i < n; ++i) found.push_back(PercentDecoded(found[i]));
  } else {
    KeyValuePasswords(conninfo, found);
    for (const auto& [start, end] : LoosePasswordValues(conninfo)) found.push_back(conninfo.substr(start, end - start));
  }
  std::vector<std::string> kept;
  for (const std::string& password : found) {
    if (!password.empty() && std::find(kept.begin(), kept.end(), password) == kept.end()) kept.push_back(password);
  }
  // A shorter form inside a longer one is replaced after it, not before.
  std::sort(kept.begin(), kept.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return kept;
}

// libpq's messages end in a line end and may run over lines.
std::string OneLineMessage(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// Whether `value` has the key=value form of a libpq connection string: a
// keyword (letters, digits, '_') first, then '='. A path has a '/' or a '.'
// before any '=' of its name ("./runs=2.sqlite3").
bool HasKeyValueForm(const std::string& value) {
  size_t at = value.find_first_not_of(" \t\n\r\f\v");
  if (at == std::string::npos) return false;
  const size_t start = at;
  while (at < value.size() && (std::isalnum(static_cast<unsigned char>(value[at])) || value[at] == '_')) ++at;
  if (at == start) return false;
  while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
  return at < value.size() && value[at] == '=';
}

std::string HomeDataDirectory() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Only an absolute XDG_DATA_HOME counts; a relative one is to be ignored.
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::string(home) + "/.local/share";
  return "";
}

}  // namespace

std::string StoreSetting::Shown() const {
  if (!enabled) return "none";
  return HasServer() ? Masked(serverConninfo) : localPath;
}

bool IsServerValue(const std::string& value) { return IsUri(value) || HasKeyValueForm(value); }

bool CheckServerValue(const std::string& value, std::string& reason) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(value.c_str(), &error);
  const std::string said = error ? error : "libpq has no memory left to read it";
  PQfreemem(error);
  if (options) {
    PQconninfoFree(options);
    return true;
  }
  reason = "the fleet store " + Masked(value) + " is no connection string libpq can read: " +
           WithoutPassword(OneLineMessage(said), value);
  return false;
}

bool HoldsPassword(const std::string& value) { return IsServerValue(value) && !PasswordsIn(value).empty(); }

std::string CommandLinePasswordWarning(const std::string& value) {
  if (!HoldsPassword(value)) return "";
  return "warning: the password in --store " + Masked(value) +
         " can be read by every user of this machine in its list of processes: put it in the password file"
         " ~/.pgpass (or PGPASSFILE) or in the service file ~/.pg_service.conf (or PGSERVICEFILE) instead";
}

std::string Masked(const std::string& conninfo) {
  if (IsUri(conninfo)) return MaskUri(conninfo);
  std::string text = MaskKeyValue(conninfo);
  // What the keyword pass left of a password inside another value.
  const std::vector<std::pair<size_t, size_t>> loose = LoosePasswordValues(text);
  for (auto it = loose.rbegin(); it != loose.rend(); ++it) {
    if (text.compare(it->first, it->second - it->first, "***") != 0) {
      text.replace(it->first, it->second - it->first, "***");
    }
  }
  return text;
}

std::string WithoutPassword(const std::string& text, const std::string& conninfo) {
  std::string out = text;
  // A message that quotes the whole string (libpq's about a URI it cannot
  // read) shows it masked.
  if (!conninfo.empty()) {
    const std::string masked = Masked(conninfo);
    for (size_t at = out.find(conninfo); at != std::string::npos; at = out.find(conninfo, at + masked.size())) {
      out.replace(at, conninfo.size(), masked);
    }
  }
  for (const std::string& password : PasswordsIn(conninfo)) {
    for (size_t at = out.find(password); at != std::string::npos; at = out.find(password, at + 3)) {
      out.replace(at, password.size(), "***");
    }
  }
  return out;
}

std::string DefaultStorePath() {
  const std::string data = HomeDataDirectory();
  return data.empty() ? "" : data + "/zeltest/results.sqlite3";
}

bool ResolveStoreSetting(const std::optional<std::string>& option, const char* environment, StoreSetting& setting,
                         std::string& reason) {
  setting = StoreSetting{};
  std::string value;
  if (option) {
    value = *option;
  } else if (environment && environment[0] != '\0') {
    value = environment;
  }
  if (value == "none") {
    setting.enabled = false;
    return true;
  }
  if (!value.empty() && !IsServerValue(value)) {
    setting.localPath = value;
    return true;
  }
  // A string libpq cannot read is refused: it is never taken for a file.
  if (!value.empty() && !CheckServerValue(value, reason)) return false;
  setting.serverConninfo = value;
  setting.localPath = DefaultStorePath();
  setting.makeDirectories = true;
  if (setting.localPath.empty()) {
    reason = "no place for the results store: neither XDG_DATA_HOME nor HOME is set (give --store FILE or none)";
    return false;
  }
  return true;
}

bool ResolveStoreSetting(const std::optional<std::string>& option, StoreSetting& setting, std::string& reason) {
  return ResolveStoreSetting(option, std::getenv("ZELTEST_STORE"), setting, reason);
}

bool MakeParentDirectories(const std::string& path, std::string& reason) {
  // For "/a/b/c.db" this makes "/a" and then "/a/b"; the last part is left to whoever opens the
  // file. Starting at 1 skips the root slash, which would give an empty name.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string directory = path.substr(0, slash);
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
      reason = "cannot make " + directory + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace zel::store
