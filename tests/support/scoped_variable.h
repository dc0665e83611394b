// An environment variable set (or removed) for a scope, then given back the
// value it had before, or removed again when it had none: a test never
// leaves the next one a variable it did not find.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace zel::testing {

class ScopedVariable {
 public:
  // A null `value` removes the variable for the scope.
  ScopedVariable(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    Put(name_, value == nullptr ? std::nullopt : std::optional<std::string>(value));
  }
  ScopedVariable(std::string name, const std::string& value) : ScopedVariable(std::move(name), value.c_str()) {}
  ScopedVariable(std::string name, const std::optional<std::string>& value)
      : ScopedVariable(std::move(name), value ? value->c_str() : nullptr) {}
  ~ScopedVariable() { Put(name_, old_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  static void Put(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace zel::testing
