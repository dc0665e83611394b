// Records from JSON Lines files (what zeltest-cli --results and the windows
// write) into the store: the current form with the run's identity, and the
// first form without it (no "record_format": form 1). A record without a
// run id gets one made from its line (a name-based UUID, version 5), so
// that importing a file twice stores each record once.
#pragma once

#include <cstdint>
#include <string>

#include "store/stored_run.h"

namespace zel::store {

// False with a reason when `line` is no record.
bool ParseRecordLine(const std::string& line, StoredRun& run, std::string& reason);

// "2026-12-15T11:29:41.180+09:00" as milliseconds since 1970 UTC.
bool ParseIso8601(const std::string& text, int64_t& unixMs);

// The name-based UUID (version 5, SHA-1) of `name` in the namespace of
// zeltest's records.
std::string NameBasedUuid(const std::string& name);

}  // namespace zel::store
