// A run's id: a random UUID (version 4, RFC 4122), made once per run.
#pragma once

#include <string>

namespace zel::session {

std::string NewRunId();

}  // namespace zel::session
