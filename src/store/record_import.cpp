#include "store/record_import.h"

#include <array>
#include <climits>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "identity/identity_text.h"
#include "platform/display_text.h"

namespace zel::store {
namespace {

using nlohmann::json;

// SHA-1 (FIPS 180-4), for name-based UUIDs only.
std::array<uint8_t, 20> Sha1(const std::string& message) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::string data = message;
  // Taken from the message before padding, since the trailer holds the length of the original in
  // bits.
  const uint64_t bits = static_cast<uint64_t>(message.size()) * 8;
  // Padding is one marker byte, zeros up to 56 modulo 64, then eight length bytes. A message of 3
  // bytes gets 52 zeros and fills one block; one of 56 bytes no longer fits and takes two.
  data.push_back(static_cast<char>(0x80));
  while (data.size() % 64 != 56) data.push_back('\0');
  for (int i = 7; i >= 0; --i) data.push_back(static_cast<char>((bits >> (i * 8)) & 0xFF));
  const auto rotl = [](uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
  for (size_t block = 0; block < data.size(); block += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      // Each byte passes through uint8_t first: a negative char would otherwise spread its sign
      // over the upper bits of the word.
      w[i] = static_cast<uint32_t>(static_cast<uint8_t>(data[block + i * 4])) << 24 |
             static_cast<uint32_t>(static_cast<uint8_t>(data[block + i * 4 + 1])) << 16 |
             static_cast<uint32_t>(static_cast<uint8_t>(data[block + i * 4 + 2])) << 8 |
             static_cast<uint32_t>(static_cast<uint8_t>(data[block + i * 4 + 3]));
    }
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f = 0, k = 0;
      if (i < 20) {
        f = (b & c) | (~b & d), k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d, k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d, k = 0xCA62C1D6;
      }
      const uint32_t t = rotl(a, 5) + f + e + k + w[i];
      // The order matters: each variable takes its neighbour's old value before that neighbour is
      // overwritten, and t was computed from all the old ones.
      e = d, d = c, c = rotl(b, 30), b = a, a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
  std::array<uint8_t, 20> digest{};
  // Most significant byte first, whatever the machine's byte order: i = 5 takes h[1] shifted right
  // by 16.
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<uint8_t>(h[i / 4] >> (24 - (i % 4) * 8));
  return digest;
}

// The namespace of zeltest's records (a fixed random UUID).
constexpr uint8_t kRecordNamespace[16] = {0x6b, 0x1f, 0x3c, 0x52, 0x8e, 0x07, 0x4d, 0x91,
                                          0xa2, 0x5e, 0xc4, 0x38, 0x0f, 0x7d, 0x19, 0xe6};

// Days from 1970-01-01 to a date of the Gregorian calendar, negative before it. For 1970-01-01
// itself: y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 = 0.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February count as the end of the year before, which puts the leap day last and
  // keeps the month formula free of leap years.
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted first to round down: -1 belongs
  // to era -1.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// A record's fields, checked one by one against the record format: the
// first that does not hold names the record's fault.
class Fields {
 public:
  explicit Fields(const json& record) : record_(record) {}
  const std::string& Fault() const { return fault_; }

  // A text; with `nullable` null too (none). Missing: none, or a fault when
  // the field is `required`.
  std::optional<std::string> Text(const char* key, bool required, bool nullable) {
    const json* field = Find(key, required);
    if (field == nullptr || (nullable && field->is_null())) return std::nullopt;
    if (!field->is_string()) {
      Fail(key, nullable ? "a text or null" : "a text", *field);
      return std::nullopt;
    }
    return field->get<std::string>();
  }
  std::string RequiredText(const char* key, bool required) { return Text(key, required, false).value_or(""); }

  // A whole number from `minimum`; with `nullable` null too.
  std::optional<int64_t> Number(const char* key, bool required, bool nullable, int64_t minimum) {
    const json* field = Find(key, required);
    if (field == nullptr || (nullable && field->is_null())) return std::nullopt;
    if (!field->is_number_integer() || (field->is_number_unsigned() && field->get<uint64_t>() > INT64_MAX)) {
      Fail(key, "a whole number", *field);
      return std::nullopt;
    }
    const int64_t value = field->get<int64_t>();
    if (value < minimum) {
      Fail(key, "a whole number from " + std::to_string(minimum), *field);
      return std::nullopt;
    }
    return value;
  }

  // A UUID (8-4-4-4-12 hexadecimal digits), written as records write
  // them: in small letters.
  std::optional<std::string> Uuid(const char* key, bool required, bool nullable) {
    std::optional<std::string> text = Text(key, required, nullable);
    if (!text) return text;
    bool uuid = text->size() == 36;
    for (size_t i = 0; uuid && i < text->size(); ++i) {
      char& c = (*text)[i];
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
      uuid = (i == 8 || i == 13 || i == 18 || i == 23) ? c == '-' : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    }
    if (!uuid) {
      Fail(key, "a UUID", record_.at(key));
      return std::nullopt;
    }
    return text;
  }

  void Fail(const std::string& why) {
    if (fault_.empty()) fault_ = why;
  }
  void Fail(const char* key, const std::string& wanted, const json& field) {
    Fail(std::string("\"") + key + "\" is " + Shown(field) + ", not " + wanted);
  }

  // A value as a message shows it: JSON, cut short, on one line.
  static std::string Shown(const json& value) {
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    if (text.size() > 40) text = platform::FirstChars(text, 40) + "…";
    return platform::OneLine(text);
  }

 private:
  const json* Find(const char* key, bool required) {
    const auto found = record_.find(key);
    if (found != record_.end()) return &*found;
    if (required) Fail(std::string("no \"") + key + "\"");
    return nullptr;
  }

  const json& record_;
  std::string fault_;
};

}  // namespace

std::string NameBasedUuid(const std::string& name) {
  const std::array<uint8_t, 20> digest =
      Sha1(std::string(reinterpret_cast<const char*>(kRecordNamespace), sizeof kRecordNamespace) + name);
  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = digest[i];
  // Version 5 goes into the upper half of byte 6 and the variant into the top two bits of byte 8:
  // 0xAB becomes 0x5B, and 0xC7 becomes 0x87. The last four digest bytes are dropped.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x50);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

bool ParseIso8601(const std::string& text, int64_t& unixMs) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
  // The %n count must be 19, so every field needs its full width: "2026-01-5T11:29:41" reads six
  // numbers but only 18 characters. Second 60 is let through for leap seconds.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                  &consumed) != 6 ||
      consumed != 19 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return false;
  }
  size_t at = 19;
  int millisecond = 0;
  if (at < text.size() && text[at] == '.') {
    int digits = 0;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
      // Digits past the third are read but cut off, not rounded: ".1809" is 180 ms. The loop below
      // scales short fractions, so ".5" is 500.
      if (digits < 3) millisecond = millisecond * 10 + (text[at] - '0');
    }
    if (digits == 0) return false;
    for (; digits < 3; ++digits) millisecond *= 10;
  }
  int offsetMinutes = 0;
  if (at < text.size() && text[at] == 'Z') {
    // Text without Z or an offset is refused, because its moment in UTC would be unknown.
    ++at;
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    int oh = 0, om = 0;
    if (std::sscanf(text.c_str() + at + 1, "%2d:%2d", &oh, &om) != 2 || oh > 23 || om > 59) return false;
    offsetMinutes = (text[at] == '-' ? -1 : 1) * (oh * 60 + om);
    at += 6;
  } else {
    return false;
  }
  if (at != text.size()) return false;
  const int64_t days = DaysFromCivil(year, month, day);
  // The offset is subtracted to reach UTC: 11:29:41 at +09:00 is 02:29:41. unixMs is written only
  // here, so a refused text leaves it alone.
  unixMs = ((days * 86400 + hour * 3600 + minute * 60 + second) - offsetMinutes * 60) * 1000 + millisecond;
  return true;
}

bool ParseRecordLine(const std::string& line, StoredRun& run, std::string& reason) {
  run = StoredRun{};
  const json record = json::parse(line, nullptr, false);
  if (record.is_discarded() || !record.is_object()) {
    reason = "not a JSON object";
    return false;
  }
  Fields fields(record);
  // Form 1 (no "record_format") has no identity; form 2 has every field.
  run.recordFormat = fields.Number("record_format", false, false, 1).value_or(1);
  if (fields.Fault().empty() && run.recordFormat > model::kRecordFormat) {
    fields.Fail("record format " + std::to_string(run.recordFormat) + " is newer than this program's (" +
                std::to_string(model::kRecordFormat) + ")");
  }
  const bool identity = run.recordFormat >= 2;
  run.runId = fields.Uuid("run_id", identity, false).value_or("");
  if (run.runId.empty()) run.runId = NameBasedUuid(line);
  run.serial = fields.Text("serial", identity, true);
  if (run.serial && fields.Fault().empty()) {
    // The one rule a run's serial number follows, and as the run keeps it:
    // trimmed.
    std::string checked;
    std::string why;
    if (identity::CheckSerial(*run.serial, checked, why) != identity::IdentityRefusal::None) {
      fields.Fail("\"serial\": " + why);
    } else if (checked != *run.serial) {
      fields.Fail("\"serial\" " + Fields::Shown(*run.serial) + " has white space at its ends");
    }
  }
  run.station = fields.RequiredText("station", identity);
  run.operatorName = fields.RequiredText("operator", identity);
  run.socket = fields.Number("socket", identity, false, 1).value_or(1);
  run.toolVersion = fields.RequiredText("tool_version", identity);
  run.loopId = fields.Uuid("loop_id", identity, true);
  run.iteration = fields.Number("iteration", identity, true, 1);
  if (fields.Fault().empty() && run.loopId.has_value() != run.iteration.has_value()) {
    fields.Fail(run.loopId ? "a \"loop_id\" without its \"iteration\"" : "an \"iteration\" without its \"loop_id\"");
  }
  run.started = fields.RequiredText("started", true);
  // The instant, or else the local time with its offset that says it.
  std::optional<int64_t> startedMs = fields.Number("started_unix_ms", false, false, INT64_MIN);
  if (fields.Fault().empty() && !startedMs && !ParseIso8601(run.started, run.startedMs)) {
    fields.Fail("\"started\" is " + Fields::Shown(run.started) + ", not a time in ISO 8601");
  }
  if (startedMs) run.startedMs = *startedMs;
  run.durationMs = fields.Number("duration_ms", true, false, 0).value_or(0);
  run.port = fields.RequiredText("port", true);
  run.device = fields.RequiredText("device", true);
  run.transport = fields.RequiredText("transport", true);
  if (fields.Fault().empty() && run.transport != "port" && run.transport != "zel7t") {
    fields.Fail("\"transport\" is " + Fields::Shown(run.transport) + ", not \"port\" or \"zel7t\"");
  }
  run.version = fields.Text("version", true, true);
  run.status = fields.RequiredText("status", true);
  run.outcome = fields.RequiredText("outcome", true);
  if (fields.Fault().empty() && !OutcomeFromName(run.outcome)) {
    fields.Fail("\"outcome\" is " + Fields::Shown(run.outcome) +
                ", not an outcome this program knows (passed, failed, port not opened, aborted, no work directory)");
  }
  run.failedStep = fields.Text("failed_step", true, true);
  if (fields.Fault().empty() && run.failedStep && !StepFromName(*run.failedStep)) {
    fields.Fail("\"failed_step\" is " + Fields::Shown(*run.failedStep) + ", not a step this program knows");
  }
  run.portFailure = fields.Text("port_failure", true, true);
  run.traceFile = fields.Text("trace_file", identity, true);
  // The station's rules' words, in records since they came: absent in the
  // older ones, a production run without a retest.
  const std::string purpose =
      fields.Text("purpose", false, false).value_or(model::PurposeName(model::RunPurpose::Production));
  if (fields.Fault().empty() && !PurposeFromName(purpose)) {
    fields.Fail("\"purpose\" is " + Fields::Shown(purpose) + ", not \"production\" or \"verification\"");
  }
  if (purpose != model::PurposeName(model::RunPurpose::Production)) run.purpose = purpose;
  run.retestReason = fields.Text("retest_reason", false, true);
  if (run.retestReason && fields.Fault().empty()) {
    std::string checked;
    std::string why;
    if (identity::CheckNote("\"retest_reason\"", *run.retestReason, checked, why) != identity::IdentityRefusal::None) {
      fields.Fail(why);
    } else if (checked != *run.retestReason) {
      fields.Fail("\"retest_reason\" " + Fields::Shown(*run.retestReason) + " has white space at its ends");
    }
  }
  // Added to form 2 later: a record without it says nothing of a lost trace.
  run.traceLost = fields.Text("trace_lost", false, true);
  const auto steps = record.find("steps");
  if (fields.Fault().empty() && (steps == record.end() || !steps->is_array())) {
    fields.Fail(steps == record.end() ? "no \"steps\"" : "\"steps\" is " + Fields::Shown(*steps) + ", not a list");
  }
  for (size_t i = 0; fields.Fault().empty() && i < steps->size(); ++i) {
    const json& step = (*steps)[i];
    const std::string where = "step " + std::to_string(i + 1) + ": ";
    if (!step.is_object()) {
      fields.Fail(where + Fields::Shown(step) + " is not an object");
      break;
    }
    Fields stepFields(step);
    StoredStep stored{stepFields.RequiredText("step", true), stepFields.RequiredText("outcome", true),
                      stepFields.Number("duration_ms", true, false, 0).value_or(0),
                      stepFields.RequiredText("status", true)};
    if (stepFields.Fault().empty() && !StepFromName(stored.step)) {
      stepFields.Fail("\"step\" is " + Fields::Shown(stored.step) + ", not a step this program knows");
    }
    if (stepFields.Fault().empty() && stored.outcome != "passed" && stored.outcome != "failed" &&
        stored.outcome != "aborted") {
      stepFields.Fail("\"outcome\" is " + Fields::Shown(stored.outcome) + ", not passed, failed or aborted");
    }
    if (!stepFields.Fault().empty()) fields.Fail(where + stepFields.Fault());
    run.steps.push_back(std::move(stored));
  }
  if (!fields.Fault().empty()) {
    reason = fields.Fault();
    run = StoredRun{};
    return false;
  }
  return true;
}

}  // namespace zel::store
