#include "support/postgres_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "support/loopback_port.h"

namespace zel::testing {
namespace {

PostgresServer* shared = nullptr;

}  // namespace

PostgresEnvironment::PostgresEnvironment(std::string program, Listen listen)
    : program_(std::move(program)), listen_(listen) {}

void PostgresEnvironment::SetUp() {
  if (!PostgresServer::Installed()) {
    std::fprintf(stderr, "%s: no PostgreSQL server binaries in %s (run scripts/setup.sh)\n", program_.c_str(),
                 kPostgresBin);
    std::abort();
  }
  server_ = std::make_unique<PostgresServer>();
  std::string reason;
  if (!server_->Create(reason, listen_ == Listen::AlsoLoopback ? UnusedLoopbackPort() : 0)) {
    std::fprintf(stderr, "%s: %s\n", program_.c_str(), reason.c_str());
    std::abort();
  }
  shared = server_.get();
}

void PostgresEnvironment::TearDown() {
  shared = nullptr;
  server_.reset();
}

PostgresServer* SharedPostgres() { return shared; }

void PostgresTest::SetUp() {
  server_ = SharedPostgres();
  ASSERT_NE(server_, nullptr);
  if (!server_->Running()) {
    ASSERT_TRUE(server_->Start());
  }
  std::string reason;
  database_ = server_->NewDatabase(reason);
  ASSERT_FALSE(database_.empty()) << reason;
}

}  // namespace zel::testing
