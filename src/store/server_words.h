// What a PostgreSQL server or libpq said, in the program's words: which
// thing happened (from the SQLSTATE where there is one), and the words
// themselves on one line with every control made visible, since a server
// is outside text like any other.
#pragma once

#include <string>

namespace zel::store {

// What happened, as the end of "the fleet store <name> ...": "refused the
// password", "is read-only", "has no such database", ...; from the SQLSTATE,
// or "does not answer" for a connection that failed without one.
std::string WhatHappened(const std::string& sqlstate, bool connecting);

// The SQLSTATE in a message libpq built at PQERRORS_VERBOSE ("FATAL:  28P01:
// password ..."), the last when there are several (one per host or
// attempt); "" when there is none.
std::string SqlStateInVerboseMessage(const std::string& message);
// The same message as the default verbosity gives it: without the SQLSTATE
// after the severity and without its LOCATION lines.
std::string WithoutVerboseParts(const std::string& message);

// Whether a notice is routine and is not to be said at all: NOTICE, INFO,
// LOG and DEBUG ("relation ... already exists, skipping"), and the
// server's words as it shuts down (SQLSTATE class 57P).
bool RoutineNotice(const std::string& severity, const std::string& sqlstate);

// A server's or libpq's words on one line: trailing line ends dropped, the
// rest of the line breaks a space, every control character (ESC, BEL, CR,
// ...) written as \xNN.
std::string ServerWords(const std::string& text);

}  // namespace zel::store
