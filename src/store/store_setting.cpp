/*
 * Turns a --store or ZELTEST_STORE value into a StoreSetting, and masks passwords in text meant
 * for messages. ResolveStoreSetting tells `none`, a file and a server string apart, with
 * IsServerValue leaving the key=value decision to libpq's own parser. For messages, Masked
 * rewrites a connection string by its form, URI or key=value, while WithoutPassword looks for the
 * parsed password inside other text.
 */
#include "store/store_setting.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <libpq-fe.h>
#include <sys/stat.h>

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

std::string MaskUri(const std::string& uri) {
  std::string text = uri;
  const size_t scheme = text.find("://") + 3;
  const size_t query = text.find('?', scheme);
  const size_t authorityLimit = query == std::string::npos ? text.size() : query;
  // The last '@' before the query ends the user part, however the password
  // is written (a '/' or '@' in it unescaped included): more is masked
  // rather than less.
  const size_t at = text.rfind('@', authorityLimit == 0 ? 0 : authorityLimit - 1);
  if (at != std::string::npos && at >= scheme) {
    const size_t colon = text.find(':', scheme);
    if (colon != std::string::npos && colon < at) text.replace(colon + 1, at - colon - 1, "***");
  }
  // password=... among the query's parameters.
  size_t from = text.find('?', scheme);
  while (from != std::string::npos && from < text.size()) {
    const size_t start = from + 1;
    const size_t end = std::min(text.find('&', start), text.size());
    const std::string pair = text.substr(start, end - start);
    if (StartsWith(pair, "password=")) {
      text.replace(start + 9, end - start - 9, "***");
      // The replacement may have changed the length, so `end` no longer fits and the next '&' is
      // searched for again.
      from = text.find('&', start);
    } else {
      from = end < text.size() ? end : std::string::npos;
    }
  }
  return text;
}

// Finds only a password written in the string itself, as PQconninfoParse adds no defaults; a
// string it rejects gives an empty result.
std::string PasswordOf(const std::string& conninfo) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  PQfreemem(error);
  std::string password;
  if (options) {
    for (PQconninfoOption* option = options; option->keyword; ++option) {
      if (std::strcmp(option->keyword, "password") == 0 && option->val) password = option->val;
    }
    PQconninfoFree(options);
  }
  return password;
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

bool IsServerValue(const std::string& value) {
  if (IsUri(value)) return true;
  if (value.find('=') == std::string::npos) return false;
  // A string libpq takes as key=value pairs of its own keywords; a file name
  // with a '=' in it is none.
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(value.c_str(), &error);
  PQfreemem(error);
  // libpq knows no keyword `results`, so "results=old.sqlite3" fails to parse and counts as a
  // file.
  if (!options) return false;
  PQconninfoFree(options);
  return true;
}

std::string Masked(const std::string& conninfo) {
  return IsUri(conninfo) ? MaskUri(conninfo) : MaskKeyValue(conninfo);
}

std::string WithoutPassword(const std::string& text, const std::string& conninfo) {
  const std::string password = PasswordOf(conninfo);
  std::string out = text;
  // An empty search text would match at every position, and the loop would insert *** without end.
  if (password.empty()) return out;
  // Going on after the three asterisks keeps a password such as "*" from matching its own
  // replacement.
  for (size_t at = out.find(password); at != std::string::npos; at = out.find(password, at + 3)) {
    out.replace(at, password.size(), "***");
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
  // An option that was given wins even when it is empty: the environment is then ignored and the
  // default file is used.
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
  // Reached with a server string or with nothing; an empty value leaves HasServer() false, and
  // both cases use the default local file.
  setting.serverConninfo = value;
  setting.localPath = DefaultStorePath();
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
