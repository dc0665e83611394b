#include "store/record_import.h"

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace zel::store {
namespace {

using nlohmann::json;

// SHA-1 (FIPS 180-4), for name-based UUIDs only.
std::array<uint8_t, 20> Sha1(const std::string& message) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::string data = message;
  const uint64_t bits = static_cast<uint64_t>(message.size()) * 8;
  data.push_back(static_cast<char>(0x80));
  while (data.size() % 64 != 56) data.push_back('\0');
  for (int i = 7; i >= 0; --i) data.push_back(static_cast<char>((bits >> (i * 8)) & 0xFF));
  const auto rotl = [](uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
  for (size_t block = 0; block < data.size(); block += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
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
      e = d, d = c, c = rotl(b, 30), b = a, a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
  std::array<uint8_t, 20> digest{};
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<uint8_t>(h[i / 4] >> (24 - (i % 4) * 8));
  return digest;
}

// The namespace of zeltest's records (a fixed random UUID).
constexpr uint8_t kRecordNamespace[16] = {0x6b, 0x1f, 0x3c, 0x52, 0x8e, 0x07, 0x4d, 0x91,
                                          0xa2, 0x5e, 0xc4, 0x38, 0x0f, 0x7d, 0x19, 0xe6};

int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::string TextOf(const json& record, const char* key) {
  const auto found = record.find(key);
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}
std::optional<std::string> OptionalTextOf(const json& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}
std::optional<int64_t> NumberOf(const json& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<int64_t>();
}

}  // namespace

std::string NameBasedUuid(const std::string& name) {
  const std::array<uint8_t, 20> digest =
      Sha1(std::string(reinterpret_cast<const char*>(kRecordNamespace), sizeof kRecordNamespace) + name);
  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = digest[i];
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
      if (digits < 3) millisecond = millisecond * 10 + (text[at] - '0');
    }
    if (digits == 0) return false;
    for (; digits < 3; ++digits) millisecond *= 10;
  }
  int offsetMinutes = 0;
  if (at < text.size() && text[at] == 'Z') {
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
  run.recordFormat = NumberOf(record, "record_format").value_or(1);
  run.runId = TextOf(record, "run_id");
  if (run.runId.empty()) run.runId = NameBasedUuid(line);
  run.started = TextOf(record, "started");
  std::optional<int64_t> startedMs = NumberOf(record, "started_unix_ms");
  if (!startedMs) startedMs = NumberOf(record, "started_ms");
  if (startedMs) {
    run.startedMs = *startedMs;
  } else if (!ParseIso8601(run.started, run.startedMs)) {
    reason = "no time it started (\"started\")";
    return false;
  }
  run.durationMs = NumberOf(record, "duration_ms").value_or(0);
  run.station = TextOf(record, "station");
  run.operatorName = TextOf(record, "operator");
  run.serial = OptionalTextOf(record, "serial");
  run.socket = NumberOf(record, "socket").value_or(1);
  run.port = TextOf(record, "port");
  run.device = TextOf(record, "device");
  run.transport = TextOf(record, "transport");
  if (run.transport != "port" && run.transport != "zel7t") {
    reason = "no transport (\"port\" or \"zel7t\")";
    return false;
  }
  run.version = OptionalTextOf(record, "version");
  run.status = TextOf(record, "status");
  run.outcome = TextOf(record, "outcome");
  if (!OutcomeFromName(run.outcome)) {
    reason = "no outcome this program knows";
    return false;
  }
  run.failedStep = OptionalTextOf(record, "failed_step");
  if (run.failedStep && !StepFromName(*run.failedStep)) {
    reason = "a failed step this program does not know";
    return false;
  }
  run.portFailure = OptionalTextOf(record, "port_failure");
  run.toolVersion = TextOf(record, "tool_version");
  run.loopId = OptionalTextOf(record, "loop_id");
  run.iteration = NumberOf(record, "iteration");
  run.traceFile = OptionalTextOf(record, "trace_file");
  run.traceLost = OptionalTextOf(record, "trace_lost");
  const auto steps = record.find("steps");
  if (steps == record.end() || !steps->is_array()) {
    reason = "no steps";
    return false;
  }
  for (const json& step : *steps) {
    if (!step.is_object()) {
      reason = "a step that is no object";
      return false;
    }
    StoredStep stored{TextOf(step, "step"), TextOf(step, "outcome"), NumberOf(step, "duration_ms").value_or(0),
                      TextOf(step, "status")};
    if (!StepFromName(stored.step) ||
        (stored.outcome != "passed" && stored.outcome != "failed" && stored.outcome != "aborted")) {
      reason = "a step this program does not know";
      return false;
    }
    run.steps.push_back(std::move(stored));
  }
  return true;
}

}  // namespace zel::store
