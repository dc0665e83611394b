// What the program writes to its standard error during the scope, kept in
// a file; the standard error it had comes back when the scope ends. For the
// window tests, which read it as Qt lines.
#pragma once

#include <QString>
#include <QStringList>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "support/temp_dir.h"

namespace zel::testing {

class CapturedStandardError {
 public:
  CapturedStandardError() : saved_(::dup(STDERR_FILENO)) {
    const int fd = ::open(file_.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~CapturedStandardError() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  CapturedStandardError(const CapturedStandardError&) = delete;
  CapturedStandardError& operator=(const CapturedStandardError&) = delete;

  QStringList Lines() const {
    const std::vector<uint8_t> bytes = file_.Read("stderr");
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

 private:
  TempDir file_;
  int saved_;
};

}  // namespace zel::testing
