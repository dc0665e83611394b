// Every test program works in a home of its own, never the user's: linked
// into each one (tests/CMakeLists.txt), it gives the program, before main,
// a fresh temporary directory as its HOME and XDG directories, and takes
// every ZELTEST_* setting of the programs out of its environment, so that
// no run of a test reaches the user's results store, traces, settings or
// fleet server. The programs a test starts inherit it; a test program
// started by another test, or by a script that made one (x_session.sh's
// isolate_home), keeps the home it was given. The directory goes when the
// program ends.
#pragma once

#include <string>

namespace zel::testing {

// The environment variable that names the isolated home's directory (its
// HOME is "<it>/home"). Not a ZELTEST_* setting, so nothing takes it out.
inline constexpr const char* kIsolatedHomeVariable = "ZEL_TEST_HOME";

// The directory this program works in, as made (or inherited) at its start.
const std::string& IsolatedHome();

}  // namespace zel::testing
