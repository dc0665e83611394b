/*
 * Turns the option text of a simulated unit into a config and decides which openings of that unit
 * meet its faults. ParseSimOptions cuts the text at commas and gives each item to an ItemParser,
 * which writes plain settings straight into the config and appends faults to its two lists; rules
 * that involve two options are checked after the last item. At run time CountOpening numbers an
 * opening and ApplyFaultSchedule, given that number, either leaves the config alone or swaps it
 * for a nearly default one. The counters are the only state kept between calls, and a mutex guards
 * them.
 */
#include "sim/sim_options.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace zel::sim {

// Nothing below reads this text, so the keys, limits and defaults it quotes must be kept in step
// by hand with ItemParser and with the config's own defaults.
const char* const kSimOptionsHelp =
    "Simulated unit options (comma-separated KEY=VALUE; TIMES is a count or\n"
    "'always', the default; CMD is the start of a text command line, e.g. OPEN;\n"
    "CODE is mount, open, close, read, write, geterror or a hex code like 0x87):\n"
    "  card=in|never|after:N     card in from the start, never, or after N mount\n"
    "                            requests (default after:5)\n"
    "  card-size=BYTES           what the card holds, all files together (default\n"
    "                            1048576, 1 MiB; at most 1073741824, 1 GiB)\n"
    "  clock=stopped|running     the unit's clock (default running)\n"
    "  dsr=never                 DSR never raised (clocked mode)\n"
    "  format-delay=MS           FORMAT answers after MS milliseconds (default 2000)\n"
    "  version=TEXT              the VERSION reply (default \"ZEL SIM 1.0\")\n"
    "  error=CMD:N[:TIMES]       CMD answered ERROR, GETERR then gives N\n"
    "  reply=CMD:TEXT[:TIMES]    CMD answered TEXT (e.g. reply=GETERR:abc)\n"
    "  silent=CMD[:TIMES]        CMD not answered at all\n"
    "  cut=CMD:K[:TIMES]         only the first K characters of the reply, no CR\n"
    "  delay=CMD:MS[:TIMES]      the reply comes MS milliseconds late\n"
    "  read-short=K[:TIMES]      READ sends K data bytes fewer than it announces\n"
    "  flood=CMD[:TIMES]         CMD answered with bytes that never end a line\n"
    "  bin-error=CODE:N[:TIMES]  status 'e', BinGetError then gives N\n"
    "  bin-silent=CODE[:TIMES]   no byte at all after the packet\n"
    "  bin-garbage=CODE[:TIMES]  the handshake, then bytes of no meaning\n"
    "  bin-oversize=K[:TIMES]    BinRead packets announce and carry K bytes (>512)\n"
    "  bin-bad-checksum=N        the unit's first N packets carry a wrong checksum\n"
    "  bin-q=N                   the PC's next N packets are answered 'q'\n"
    "  bin-r=N|always            the PC's next N packets are answered 'r'\n"
    "Which openings of the unit meet the options above (for soak loops; openings\n"
    "are counted per program and per option text, from 1; the others meet a\n"
    "default unit that keeps only card-size and format-delay):\n"
    "  at-open=N                 only the Nth opening (e.g. clock=stopped,at-open=3)\n"
    "  fault-rate=R              each opening with the chance R, from 0 to 1 (up to\n"
    "                            6 decimals), drawn from the seed and the opening's\n"
    "                            number: the same seed fails the same openings\n"
    "  seed=S                    the seed of fault-rate (default 0)\n";

namespace {

constexpr uint64_t kMaxMilliseconds = 3600000;  // an hour
constexpr uint64_t kMaxCardBytes = uint64_t{1} << 30;  // 1 GiB, held in memory

// Always returns at least one part, so callers may read the first without a check: an empty text
// gives one empty part, and "a,,b" gives "a", "" and "b".
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t begin = 0;
  for (;;) {
    const size_t end = text.find(separator, begin);
    parts.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    if (end == std::string::npos) return parts;
    begin = end + 1;
  }
}

// Accepts decimal digits only, so a sign, a space or a unit suffix is refused. `value` is written
// only on success, which lets callers pass a config field directly and keep its old content on a
// bad number.
bool Count(const std::string& text, uint64_t min, uint64_t max, uint64_t& value) {
  // Twelve digits cannot overflow 64 bits, so the loop needs no overflow check. The largest limit
  // in use, that of the seed, has exactly twelve; a higher limit would need this raised too.
  if (text.empty() || text.size() > 12) return false;
  uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  if (number < min || number > max) return false;
  value = number;
  return true;
}

// `min` must not be negative, since it is cast to unsigned, and `max` must fit an int for the cast
// back to keep the value.
bool IntCount(const std::string& text, int min, int max, int& value) {
  uint64_t wide = 0;
  if (!Count(text, static_cast<uint64_t>(min), static_cast<uint64_t>(max), wide)) return false;
  value = static_cast<int>(wide);
  return true;
}

// Zero is refused. When the TIMES field is absent callers skip this call, and the fault keeps the
// default it was built with.
bool Times(const std::string& text, int& times) {
  if (text == "always") {
    times = kAlways;
    return true;
  }
  return IntCount(text, 1, 1000000, times);
}

bool CommandCode(const std::string& text, uint8_t& code) {
  static const struct {
    const char* name;
    uint8_t code;
  } kNames[] = {{"mount", 0x82}, {"open", 0x84}, {"close", 0x85}, {"read", 0x86}, {"write", 0x87}, {"geterror", 0x8F}};
  for (const auto& entry : kNames) {
    if (text == entry.name) {
      code = entry.code;
      return true;
    }
  }
  // The hex form is exactly two digits after the prefix, so "0x087" and "87" are both refused.
  // "0x87" runs through the loop as 8, then 8 * 16 + 7 = 135.
  if (text.size() != 4 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  unsigned value = 0;
  for (size_t i = 2; i < 4; ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    value = value * 16 + digit;
  }
  // The range is wider than the name table: a code without a name, such as 0x83, can be given in
  // hex.
  if (value < 0x82 || value > 0x8F) return false;
  code = static_cast<uint8_t>(value);
  return true;
}

// One KEY=VALUE item. `fields` is VALUE split at ':'; false with `reason` set.
class ItemParser {
 public:
  ItemParser(SimUnitConfig& config, std::string& reason) : config_(config), reason_(reason) {}

  // Keys must match exactly. Where a check is followed by `|| Bad(...)`, Bad runs only if the
  // check failed, and its false becomes the result. A repeated plain setting overwrites the
  // earlier one, while a repeated fault is added beside it.
  bool Parse(const std::string& key, const std::string& value) {
    const std::vector<std::string> f = Split(value, ':');
    if (key == "card") return Card(f);
    if (key == "card-size") return Count(value, 0, kMaxCardBytes, config_.cardBytes) || Bad("BYTES up to 1073741824");
    if (key == "clock") return Choice(value, "stopped", "running", config_.clockStopped);
    if (key == "dsr") return Choice(value, "never", "normal", config_.dsrNever);
    if (key == "format-delay") return Count(value, 0, kMaxMilliseconds, config_.formatDelayMs) || Bad("MS");
    // Takes the unsplit value, so a version text may contain ':'. It cannot contain ',', which has
    // already ended the item.
    if (key == "version") {
      config_.version = value;
      return true;
    }
    if (key == "error") return Text(TextFault::Kind::Error, f, true);
    if (key == "reply") return Text(TextFault::Kind::Reply, f, true);
    if (key == "silent") return Text(TextFault::Kind::Silent, f, false);
    if (key == "flood") return Text(TextFault::Kind::Flood, f, false);
    if (key == "cut") return Text(TextFault::Kind::Cut, f, true);
    if (key == "delay") return Text(TextFault::Kind::Delay, f, true);
    if (key == "read-short") return ReadShort(f);
    if (key == "bin-error") return Binary(BinaryFault::Kind::Status, f, true);
    if (key == "bin-silent") return Binary(BinaryFault::Kind::Silent, f, false);
    if (key == "bin-garbage") return Binary(BinaryFault::Kind::Garbage, f, false);
    if (key == "bin-oversize") return Oversize(f);
    if (key == "bin-bad-checksum") return IntCount(value, 0, 1000000, config_.badOwnChecksums) || Bad("N");
    if (key == "bin-q") return IntCount(value, 0, 1000000, config_.answerRetry) || Bad("N");
    if (key == "bin-r") return Times(value, config_.answerGiveUp) || Bad("N or always");
    if (key == "at-open") return IntCount(value, 1, 1000000, config_.faultSchedule.atOpening) || Bad("N from 1");
    if (key == "fault-rate") return Rate(value) || Bad("R from 0 to 1, e.g. 0.2");
    if (key == "seed") {
      // Goes through a local because the schedule's seed is optional: seed=0 counts as given,
      // which the check for a missing fault-rate relies on.
      uint64_t seed = 0;
      if (!Count(value, 0, 999999999999, seed)) return Bad("S, a whole number up to 999999999999");
      config_.faultSchedule.seed = seed;
      return true;
    }
    reason_ = "unknown option";
    return false;
  }

 private:
  bool Bad(const std::string& expected) {
    reason_ = "expected " + expected;
    return false;
  }

  // The second word is a real setting, not just a default: dsr=normal undoes an earlier dsr=never.
  bool Choice(const std::string& value, const char* yes, const char* no, bool& flag) {
    if (value != yes && value != no) return Bad(std::string(yes) + " or " + no);
    flag = value == yes;
    return true;
  }

  // "0", "1", "0.2", "1.000000": a chance in millionths.
  bool Rate(const std::string& value) {
    const size_t point = value.find('.');
    const std::string whole = value.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : value.substr(point + 1);
    // The limit of six decimals also keeps `6 - fraction.size()` below from wrapping round. Both
    // ".5" and "1." are refused here.
    if (whole.size() != 1 || fraction.size() > 6 || (point != std::string::npos && fraction.empty())) return false;
    uint64_t ppm = 0;
    // Padding the fraction to six digits makes the joined digits a count of millionths: "0.2"
    // becomes "0200000", so 200000. "1.5" becomes 1500000 and fails the limit below.
    for (const char c : whole + fraction + std::string(6 - fraction.size(), '0')) {
      if (c < '0' || c > '9') return false;
      ppm = ppm * 10 + static_cast<uint64_t>(c - '0');
    }
    if (ppm > 1000000) return false;
    config_.faultSchedule.ratePpm = static_cast<uint32_t>(ppm);
    return true;
  }

  bool Card(const std::vector<std::string>& f) {
    if (f.size() == 1 && f[0] == "in") {
      config_.cardInsertedAfterMounts = 0;
    } else if (f.size() == 1 && f[0] == "never") {
      // The size test comes first so that f[1] exists when it is read, and IntCount stores the
      // number as part of the condition. after:0 means the same as "in".
      config_.cardInsertedAfterMounts = kNeverInserted;
    } else if (!(f.size() == 2 && f[0] == "after" && IntCount(f[1], 0, 1000000, config_.cardInsertedAfterMounts))) {
      return Bad("in, never or after:N");
    }
    return true;
  }

  // CMD[:VALUE][:TIMES]
  bool Text(TextFault::Kind kind, const std::vector<std::string>& f, bool hasValue) {
    // The number of fields before the optional TIMES, and so also its index. For error=OPEN:5:2 it
    // is 2: f[1] gives error number 5 and f[2] gives 2 times.
    const size_t fixed = hasValue ? 2 : 1;
    const char* shape = nullptr;
    TextFault fault;
    fault.kind = kind;
    fault.command = f[0];
    bool ok = f.size() == fixed || f.size() == fixed + 1;
    if (ok && f.size() == fixed + 1) ok = Times(f[fixed], fault.times);
    uint64_t number = 0;
    switch (kind) {
      case TextFault::Kind::Error:
        shape = "CMD:N[:TIMES]";
        if (ok) ok = IntCount(f[1], 0, 255, fault.errorNumber);
        break;
      case TextFault::Kind::Reply:
        shape = "CMD:TEXT[:TIMES]";
        // The text was cut at ':' beforehand, so it cannot hold one: in reply=GETERR:a:b the "b"
        // is taken as TIMES and the item is refused.
        if (ok) fault.replyText = f[1];
        break;
      case TextFault::Kind::Silent:
      case TextFault::Kind::Flood:
        shape = "CMD[:TIMES]";
        break;
      case TextFault::Kind::Cut:
        shape = "CMD:K[:TIMES]";
        if (ok) ok = Count(f[1], 0, 1000, number);
        fault.keepChars = static_cast<size_t>(number);
        break;
      case TextFault::Kind::Delay:
        shape = "CMD:MS[:TIMES]";
        if (ok) ok = Count(f[1], 0, kMaxMilliseconds, fault.delayMs);
        break;
      case TextFault::Kind::ReadShort:
        break;
    }
    if (!ok) return Bad(shape);
    // Added only once every field has been read, so a refused item leaves no half-filled fault
    // behind.
    config_.textFaults.push_back(fault);
    return true;
  }

  bool ReadShort(const std::vector<std::string>& f) {
    TextFault fault;
    fault.kind = TextFault::Kind::ReadShort;
    fault.command = "READ";
    uint64_t bytes = 0;
    if (f.size() > 2 || !Count(f[0], 1, 512, bytes) || (f.size() == 2 && !Times(f[1], fault.times))) {
      return Bad("K[:TIMES] with K from 1 to 512");
    }
    fault.withheldBytes = static_cast<size_t>(bytes);
    config_.textFaults.push_back(fault);
    return true;
  }

  // CODE[:N][:TIMES]
  bool Binary(BinaryFault::Kind kind, const std::vector<std::string>& f, bool hasNumber) {
    const size_t fixed = hasNumber ? 2 : 1;
    BinaryFault fault;
    fault.kind = kind;
    // The field count is tested before any field past the first is touched; the later steps run
    // only while `ok` holds, which keeps f[1] and f[fixed] in range.
    bool ok = (f.size() == fixed || f.size() == fixed + 1) && CommandCode(f[0], fault.code);
    if (ok && hasNumber) ok = IntCount(f[1], 0, 255, fault.errorNumber);
    if (ok && f.size() == fixed + 1) ok = Times(f[fixed], fault.times);
    if (!ok) return Bad(hasNumber ? "CODE:N[:TIMES]" : "CODE[:TIMES]");
    config_.binaryFaults.push_back(fault);
    return true;
  }

  bool Oversize(const std::vector<std::string>& f) {
    BinaryFault fault;
    fault.kind = BinaryFault::Kind::Oversize;
    fault.code = 0x86;
    // 513 is one more than a block may carry, so every accepted size is oversized; 65535 is the
    // most that 16 bits can hold.
    if (f.size() > 2 || !IntCount(f[0], 513, 65535, fault.announcedBytes) ||
        (f.size() == 2 && !Times(f[1], fault.times))) {
      return Bad("K[:TIMES] with K from 513 to 65535");
    }
    config_.binaryFaults.push_back(fault);
    return true;
  }

  SimUnitConfig& config_;
  std::string& reason_;
};

}  // namespace

bool ParseSimOptions(const std::string& options, SimUnitConfig& config, std::string& reason) {
  std::string list = options;
  if (list == "sim") {
    list.clear();
  } else if (list.rfind("sim:", 0) == 0) {
    list.erase(0, 4);
  }
  // "sim" alone leaves an empty list, which splits into one empty item and is skipped, so the
  // config stays as it was. Stray commas are harmless for the same reason.
  for (const std::string& item : Split(list, ',')) {
    if (item.empty()) continue;
    // Only the first '=' separates key from value, so a value may contain more of them.
    const size_t equals = item.find('=');
    std::string why;
    ItemParser parser(config, why);
    if (equals == std::string::npos) {
      why = "expected KEY=VALUE";
    } else if (parser.Parse(item.substr(0, equals), item.substr(equals + 1))) {
      continue;
    }
    reason = "simulated unit option '" + item + "': " + why;
    return false;
  }
  // Checked after the loop so that the order of the items does not matter: seed may come before
  // fault-rate. Settings the config already held on entry count too.
  const FaultSchedule& schedule = config.faultSchedule;
  if (schedule.atOpening > 0 && schedule.ratePpm) {
    reason = "simulated unit options at-open and fault-rate: one or the other";
    return false;
  }
  if (schedule.seed && !schedule.ratePpm) {
    reason = "simulated unit option seed: needs fault-rate";
    return false;
  }
  return true;
}

namespace {

// SplitMix64's finaliser: every bit of the input reaches every bit out.
uint64_t Mix(uint64_t x) {
  // Unsigned multiplication wraps by definition, so the result is the same on every platform.
  // Changing a shift or constant would change which openings a given seed fails.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

}  // namespace

bool FaultsAtOpening(const FaultSchedule& schedule, uint64_t opening) {
  if (schedule.atOpening > 0) return opening == static_cast<uint64_t>(schedule.atOpening);
  // Tests whether a rate was given, not whether it is above zero: without one every opening meets
  // the faults, while fault-rate=0 goes on to the draw and none does.
  if (!schedule.ratePpm) return true;
  // The draw depends only on seed and opening number, so a failing opening can be repeated. It
  // lies from 0 to 999999: a rate of 200000 catches about one opening in five, and 1000000 catches
  // all.
  const uint64_t draw = Mix(Mix(schedule.seed.value_or(0)) + opening * 0x9E3779B97F4A7C15ULL) % 1000000;
  return draw < *schedule.ratePpm;
}

// An opening left out loses its options and its schedule for good, so each opening needs a fresh
// copy of the parsed config.
void ApplyFaultSchedule(SimUnitConfig& config, uint64_t opening) {
  if (FaultsAtOpening(config.faultSchedule, opening)) return;
  SimUnitConfig plain;
  plain.cardBytes = config.cardBytes;
  plain.formatDelayMs = config.formatDelayMs;
  // Must be moved out before the next line overwrites `config`, or the callback would be lost.
  plain.onCommand = std::move(config.onCommand);
  config = std::move(plain);
}

uint64_t CountOpening(const std::string& options) {
  static std::mutex mutex;
  static std::map<std::string, uint64_t> openings;
  const std::lock_guard<std::mutex> lock(mutex);
  // A new text starts at zero, so its first opening is number 1. The key is the exact text: "sim"
  // and "sim:" are counted apart although they parse alike.
  return ++openings[options];
}

}  // namespace zel::sim
