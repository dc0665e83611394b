#include "cli/ask_serial.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>


namespace zel::cli {

bool CanAskSerialsFrom(int fd, std::string& reason) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    reason = std::string("--ask-serial reads the serial numbers from standard input, which is not open: ") +
             std::strerror(errno);
    return false;
  }
  if (S_ISFIFO(status.st_mode) || ::isatty(fd) == 1) return true;
  const char* what = S_ISREG(status.st_mode)    ? "a regular file"
                     : S_ISCHR(status.st_mode)  ? "a device that is no terminal"
                     : S_ISSOCK(status.st_mode) ? "a socket"
                     : S_ISDIR(status.st_mode)  ? "a directory"
                                                : "neither a terminal nor a pipe";
  reason = std::string("--ask-serial needs a terminal or a pipe on standard input, not ") + what;
  return false;
}

bool StdinCanAskSerials(std::string& reason) { return CanAskSerialsFrom(STDIN_FILENO, reason); }

AskedSerial ReadSerialLine(int fd, int stopFd, std::string& serial, std::string& reason,
                           identity::IdentityRefusal& refusal) {
  refusal = identity::IdentityRefusal::None;
  std::string line;
  bool any = false;  // a byte of this line came
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int ready = ::poll(fds, stopFd >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      reason = std::string("cannot wait for standard input: ") + std::strerror(errno);
      return AskedSerial::Failed;
    }
    if (stopFd >= 0 && (fds[1].revents & POLLIN) != 0) return AskedSerial::Stopped;
    if (fds[0].revents == 0) continue;
    char c = 0;
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      reason = std::string("cannot read standard input: ") + std::strerror(errno);
      return AskedSerial::Failed;
    }
    if (got == 0 && !any) return AskedSerial::EndOfInput;
    if (got == 0 || c == '\n') break;
    any = true;
    line.push_back(c);
    // One byte more than the limit only for a CR before the LF.
    if (line.size() > kSerialLineLimit + 1 || (line.size() == kSerialLineLimit + 1 && line.back() != '\r')) {
      reason = "a line of more than " + std::to_string(kSerialLineLimit) + " bytes is no serial number";
      return AskedSerial::TooLong;
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  refusal = identity::CheckSerial(line, serial, reason);
  return refusal == identity::IdentityRefusal::None ? AskedSerial::Read : AskedSerial::Refused;
}

}  // namespace zel::cli
