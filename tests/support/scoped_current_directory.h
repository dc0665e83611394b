// The current directory changed for a scope, then given back.
#pragma once

#include <filesystem>
#include <string>

namespace zel::testing {

class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::string& directory) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
  }
  ~ScopedCurrentDirectory() {
    std::error_code ignored;  // a destructor throws nothing
    std::filesystem::current_path(previous_, ignored);
  }
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace zel::testing
