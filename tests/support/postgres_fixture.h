// The PostgreSQL server of a test program that needs one: started once
// before its first test (a global test environment its main adds) and
// stopped after its last; and the fixture that gives each test a database
// of its own there, on a server that is running when the test begins.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/postgres_server.h"

namespace zel::testing {

class PostgresEnvironment final : public ::testing::Environment {
 public:
  enum class Listen {
    SocketOnly,    // its Unix socket
    AlsoLoopback,  // and 127.0.0.1, at a port free when it starts
  };
  // `program` begins what is said when there is no server to be had:
  // scripts/setup.sh installs it, and without it what the program tests is
  // untested, which ends the program as a failure, not a skip.
  PostgresEnvironment(std::string program, Listen listen);

  void SetUp() override;
  void TearDown() override;

 private:
  std::string program_;
  Listen listen_;
  std::unique_ptr<PostgresServer> server_;
};

// The environment's server while the tests run, else none.
PostgresServer* SharedPostgres();

// A test with a database of its own on the program's server. A fixture
// that sets up more calls this SetUp first, in ASSERT_NO_FATAL_FAILURE.
class PostgresTest : public ::testing::Test {
 protected:
  void SetUp() override;

  PostgresServer* server_ = nullptr;
  std::string database_;
};

}  // namespace zel::testing
