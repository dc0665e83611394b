// A pseudo-terminal whose slave the code under test opens by its path, as
// it would open a serial port. The master stays with the test.
#pragma once

#include <pty.h>
#include <string>
#include <unistd.h>

namespace zel::testing {

class PseudoTerminal {
 public:
  PseudoTerminal() {
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
    path_ = name;
    ::close(slave);
  }
  ~PseudoTerminal() {
    if (master_ >= 0) ::close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool Ok() const { return master_ >= 0; }
  const std::string& Path() const { return path_; }

 private:
  int master_ = -1;
  std::string path_;
};

}  // namespace zel::testing
