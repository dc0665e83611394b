// Where and by whom a run is made, when no option says: the station and
// the operator from the environment, else from the system.
#pragma once

#include <string>

namespace zel::identity {

// ZELTEST_STATION when it is set and not empty, else the host name, else
// "unknown". As given: the caller checks it with CheckIdentityName, as
// it checks a --station.
std::string DefaultStation();

// ZELTEST_OPERATOR when it is set and not empty, else the login name of
// the effective user (the password database's), else $USER, else
// "unknown". As given, like DefaultStation().
std::string DefaultOperator();

// What the two above choose between, for tests: each value is the first
// of its candidates that is given and not empty.
std::string StationFrom(const char* environment, const std::string& hostName);
std::string OperatorFrom(const char* environment, const std::string& loginName, const char* user);

}  // namespace zel::identity
