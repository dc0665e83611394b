// A run's id: a random UUID (version 4), made once per run, so that a
// record, its trace and its report can be tied together across files.
#pragma once

#include <string>

namespace zel::identity {

// "xxxxxxxx-xxxx-4xxx-Yxxx-xxxxxxxxxxxx" in lower-case hex (Y one of 8, 9,
// a, b), from the kernel's random source.
std::string NewRunId();

// Whether `text` has the form NewRunId() gives.
bool IsRunId(const std::string& text);

}  // namespace zel::identity
