#include "platform/work_directory.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace zel::platform {
namespace {

namespace fs = std::filesystem;

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// stat() follows links, so a link to a regular file counts and a broken one does not.
bool IsRegularFile(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool HoldsSamples(const fs::path& directory) {
  for (const char* name : kSourceFiles) {
    if (!IsRegularFile(directory / name)) return false;
  }
  return true;
}

}  // namespace

std::string UserDataDirectory() {
  // XDG: a relative XDG_DATA_HOME is invalid and is ignored.
  const std::string dataHome = Variable("XDG_DATA_HOME");
  if (!dataHome.empty() && dataHome[0] == '/') return (fs::path(dataHome) / "zeltest").string();
  const std::string home = Variable("HOME");
  if (home.empty()) return {};
  return (fs::path(home) / ".local" / "share" / "zeltest").string();
}

std::string UserWorkDirectory(const std::string& name) {
  const std::string data = UserDataDirectory();
  if (data.empty()) return {};
  return (fs::path(data) / name).string();
}

std::string SamplesDirectory() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return SamplesDirectoryFor(program.string());
}

// For /opt/x/bin/prog this tries /opt/x/share/zeltest/samples, then
// /opt/x/bin/share/zeltest/samples. A directory with only one of the two files is passed over.
std::string SamplesDirectoryFor(const std::string& program) {
  const fs::path bin = fs::path(program).parent_path();
  for (const fs::path& candidate : {bin.parent_path() / "share" / "zeltest" / "samples",
                                    bin / "share" / "zeltest" / "samples"}) {
    if (HoldsSamples(candidate)) return candidate.string();
  }
  return {};
}

bool PrepareWorkDirectory(const std::string& directory, const std::string& samples, std::string& reason) {
  std::error_code error;
  fs::create_directories(directory, error);
  // create_directories returns false for a directory that already exists, so the outcome is judged
  // by the error code and by what is there now.
  if (error || !fs::is_directory(directory)) {
    reason = "cannot make the directory " + directory + (error ? ": " + error.message() : "");
    return false;
  }
  if (samples.empty()) return true;
  for (const char* name : kSourceFiles) {
    const fs::path target = fs::path(directory) / name;
    const fs::path source = fs::path(samples) / name;
    // symlink_status looks at the link itself, so a broken link counts as present and is left
    // alone. A source without the file is no failure; MissingTestFiles can report the gap
    // afterwards.
    if (fs::exists(fs::symlink_status(target)) || !IsRegularFile(source)) continue;
    fs::copy_file(source, target, error);
    if (error) {
      reason = "cannot copy " + source.string() + " to " + directory + ": " + error.message();
      // A copy cut short (a full disk, a file-size limit) would pass for the
      // file itself next time.
      std::error_code ignored;
      fs::remove(target, ignored);
      return false;
    }
  }
  return true;
}

std::vector<std::string> MissingTestFiles(const std::string& directory) {
  std::vector<std::string> missing;
  for (const char* name : kSourceFiles) {
    if (!IsRegularFile(fs::path(directory) / name)) missing.emplace_back(name);
  }
  return missing;
}

std::string MissingTestFilesNote(const std::string& directory) {
  const std::vector<std::string> missing = MissingTestFiles(directory);
  if (missing.empty()) return {};
  std::string files = missing[0];
  for (size_t i = 1; i < missing.size(); ++i) files += " and " + missing[i];
  // The text file is written first, so a missing TEST.TXT ends the run there.
  const bool textMissing = missing[0] == kSourceFiles[0];
  return files + (missing.size() > 1 ? " are" : " is") + " missing in " + directory +
         ": the run will fail at the " + (textMissing ? "text" : "binary") + " write";
}

// Works on the text of the path, so nothing has to exist there.
std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  if (error) return path;
  std::string text = absolute.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();  // "/x/." comes out as "/x/"
  return text;
}

}  // namespace zel::platform

namespace zel::platform {

// Port "/dev/ttyUSB0" at position 2 gives "2-_dev_ttyUSB0". The cast to unsigned keeps bytes from
// 0x80 up, as in UTF-8 text, from testing as control characters where char is signed.
std::string WorkdirName(size_t position, const std::string& port) {
  std::string name = std::to_string(position) + "-" + port;
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == ':' || byte < 0x20 || byte == 0x7F) c = '_';
  }
  if (name.size() > kWorkdirNameBytes) {
    // name[cut] is the first byte dropped; while it is a UTF-8 continuation byte, the cut moves
    // back to the character's lead byte. A three-byte character at 99 to 101 leaves 99 bytes.
    size_t cut = kWorkdirNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    name.resize(cut);
  }
  return name;
}

std::string AlternativeWorkDirectory(const std::string& directory, int n) {
  std::string base = directory;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "." + std::to_string(n);
}

bool PrepareRunDirectory(const std::string& root, size_t position, const std::string& port,
                         const std::vector<std::string>& sources, std::string& path, std::string& reason) {
  path = (std::filesystem::path(root) / WorkdirName(position, port)).string();
  if (sources.empty()) return PrepareWorkDirectory(path, "", reason);
  // Earlier sources win, because a file already in place is not copied over. A failure stops here
  // and leaves what earlier sources supplied.
  for (const std::string& source : sources) {
    if (!PrepareWorkDirectory(path, source, reason)) return false;
  }
  return true;
}

}  // namespace zel::platform
