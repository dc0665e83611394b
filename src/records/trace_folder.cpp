#include "records/trace_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <system_error>

#include "platform/display_text.h"
#include "platform/fd_write.h"
#include "platform/unique_fd.h"
#include "platform/work_directory.h"

namespace zel::records {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTraceSuffix = ".trace";
// The folder is read again after this many traces even when it seems
// unchanged: another program's change within the same tick of the
// folder's time stamp would otherwise go unseen.
constexpr int kKeepsBetweenRereads = 256;
// The oldest traces known by name between two readings of the folder.
constexpr size_t kOldestListed = 1024;

bool IsTraceName(const std::string& name) {
  const size_t suffix = std::strlen(kTraceSuffix);
  return name.size() > suffix && name.compare(name.size() - suffix, suffix, kTraceSuffix) == 0;
}

std::string ErrorText(const std::error_code& error) { return error.message(); }

}  // namespace

bool ParseTraceBudget(const std::string& text, uint64_t& bytes, std::string& reason) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const std::string unit = text.substr(digits);
  int shift = -1;
  if (unit.empty()) shift = 0;
  if (unit == "K" || unit == "k") shift = 10;
  if (unit == "M" || unit == "m") shift = 20;
  if (unit == "G" || unit == "g") shift = 30;
  if (digits == 0 || shift < 0) {
    reason = "\"" + platform::OneLine(text) + "\" is no size (bytes, or a number with K, M or G)";
    return false;
  }
  uint64_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (value > (UINT64_MAX - digit) / 10) {
      reason = "\"" + platform::OneLine(text) + "\" is too large";
      return false;
    }
    value = value * 10 + digit;
  }
  if (shift > 0 && value > (UINT64_MAX >> shift)) {
    reason = "\"" + platform::OneLine(text) + "\" is too large";
    return false;
  }
  bytes = value << shift;
  return true;
}

uint64_t TraceBudgetFromEnvironment(std::string& problem) {
  problem.clear();
  const char* value = std::getenv("ZELTEST_TRACE_BUDGET");
  if (value == nullptr || *value == '\0') return kDefaultTraceBudget;
  uint64_t bytes = 0;
  std::string reason;
  if (ParseTraceBudget(value, bytes, reason)) return bytes;
  problem = "ZELTEST_TRACE_BUDGET: " + reason + "; the traces folder keeps the default " +
            BytesShown(kDefaultTraceBudget);
  return kDefaultTraceBudget;
}

std::string BytesShown(uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  if (value == static_cast<double>(static_cast<uint64_t>(value))) {
    std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  }
  return text;
}

std::string DefaultTraceDirectory() {
  const std::string data = platform::UserDataDirectory();
  return data.empty() ? std::string() : data + "/traces";
}

bool MeasureTraceFolder(const std::string& directory, TraceFolderUsage& usage, std::string& reason) {
  usage = TraceFolderUsage{};
  std::error_code error;
  fs::directory_iterator entries(directory, error);
  if (error == std::errc::no_such_file_or_directory) return true;
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    std::error_code ignored;
    if (!IsTraceName(entries->path().filename().string()) || !entries->is_regular_file(ignored)) continue;
    const uintmax_t bytes = entries->file_size(ignored);
    if (ignored) continue;  // removed meanwhile
    usage.bytes += static_cast<uint64_t>(bytes);
    ++usage.files;
  }
  if (error) {
    reason = "cannot read the traces folder " + directory + ": " + ErrorText(error);
    return false;
  }
  return true;
}

// The folder as this program knows it: the bytes of all its traces, and
// the oldest of them (at most kOldestListed, so that the memory stays small
// however many the folder holds), the next to go.
struct TraceFolder::Listing {
  struct Trace {
    fs::file_time_type written;
    std::string name;
    bool operator<(const Trace& other) const {
      return written != other.written ? written < other.written : name < other.name;
    }
  };
  std::map<Trace, uint64_t> oldest;  // each with its bytes
  bool complete = false;             // `oldest` holds every trace of the folder
  uint64_t bytes = 0;
  bool read = false;
  fs::file_time_type folderChanged;  // the folder's own time when it was last read or changed here
  std::chrono::steady_clock::time_point readAt;
  int keepsSinceRead = 0;
};

TraceFolder& TraceFolder::For(const std::string& directory) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<TraceFolder>> folders;
  const std::lock_guard lock(mutex);
  std::unique_ptr<TraceFolder>& folder = folders[directory];
  if (!folder) {
    std::string problem;  // said by the programs as they start
    folder = std::make_unique<TraceFolder>(directory, TraceBudgetFromEnvironment(problem));
  }
  return *folder;
}

TraceFolder::TraceFolder(std::string directory, uint64_t budget, std::chrono::milliseconds rereadAfter)
    : directory_(std::move(directory)),
      budget_(budget),
      rereadAfter_(rereadAfter),
      listing_(std::make_unique<Listing>()) {}

TraceFolder::~TraceFolder() = default;

bool TraceFolder::Read(std::string& reason) {
  Listing& listing = *listing_;
  std::error_code error;
  const fs::file_time_type changed = fs::last_write_time(directory_, error);
  if (error) {
    reason = "cannot read the traces folder " + directory_ + ": " + ErrorText(error);
    return false;
  }
  listing.oldest.clear();
  listing.complete = true;
  listing.bytes = 0;
  fs::directory_iterator entries(directory_, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    std::error_code ignored;
    if (!IsTraceName(name) || !entries->is_regular_file(ignored)) continue;
    const uintmax_t bytes = entries->file_size(ignored);
    const fs::file_time_type written = entries->last_write_time(ignored);
    if (ignored) continue;  // removed meanwhile
    listing.bytes += static_cast<uint64_t>(bytes);
    listing.oldest.emplace(Listing::Trace{written, name}, static_cast<uint64_t>(bytes));
    if (listing.oldest.size() > kOldestListed) {
      listing.oldest.erase(std::prev(listing.oldest.end()));
      listing.complete = false;
    }
  }
  listing.read = !error;
  if (error) {
    reason = "cannot read the traces folder " + directory_ + ": " + ErrorText(error);
    return false;
  }
  listing.folderChanged = changed;
  listing.readAt = std::chrono::steady_clock::now();
  listing.keepsSinceRead = 0;
  return true;
}

bool TraceFolder::ReadWhenStale(std::string& reason) {
  Listing& listing = *listing_;
  if (!listing.read || listing.keepsSinceRead >= kKeepsBetweenRereads) return Read(reason);
  // Another program changed the folder: read again, but not for every
  // trace while it goes on changing it.
  std::error_code error;
  const fs::file_time_type changed = fs::last_write_time(directory_, error);
  if (error) return Read(reason);
  if (changed != listing.folderChanged && std::chrono::steady_clock::now() - listing.readAt >= rereadAfter_) {
    return Read(reason);
  }
  return true;
}

void TraceFolder::RemoveOldestBeyond(uint64_t budget, const std::string& newest) {
  Listing& listing = *listing_;
  while (listing.bytes > budget) {
    if (listing.oldest.empty() || (listing.oldest.size() == 1 && listing.oldest.begin()->first.name == newest)) {
      // The oldest known are gone: the next oldest come from the folder.
      std::string ignored;
      if (listing.complete || !Read(ignored)) return;
      continue;
    }
    auto oldest = listing.oldest.begin();
    if (oldest->first.name == newest) ++oldest;  // a clock set back: it may not sort last
    // Gone already (another program made room too) is as good.
    ::unlink((directory_ + "/" + oldest->first.name).c_str());
    listing.bytes -= std::min(listing.bytes, oldest->second);
    listing.oldest.erase(oldest);
  }
}

std::string TraceFolder::Keep(const std::string& name, const std::string& text, std::string& reason) {
  const std::string path = directory_ + "/" + name;
  const std::string cannot = "the failed run's trace cannot be kept in " + path + ": ";
  if (budget_ == 0) {
    reason = "no trace is kept (ZELTEST_TRACE_BUDGET is 0)";
    return {};
  }
  if (text.size() > budget_) {
    reason = cannot + "its " + BytesShown(text.size()) + " are more than the traces folder's budget of " +
             BytesShown(budget_) + " (ZELTEST_TRACE_BUDGET)";
    return {};
  }
  const std::lock_guard lock(mutex_);
  std::error_code error;
  fs::create_directories(directory_, error);
  std::string why;
  if (!ReadWhenStale(why)) {
    reason = cannot + why;
    return {};
  }
  platform::UniqueFd fd = platform::UniqueFd::Open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (!fd.IsOpen()) {
    reason = cannot + std::strerror(errno);
    return {};
  }
  const bool whole = platform::WriteFully(fd.Get(), text.data(), text.size()) == text.size();
  const int writeError = errno;
  // Closed here, to know that it went out: a network file system says so
  // only now.
  const bool closed = ::close(fd.Release()) == 0;
  const int closeError = errno;
  if (!whole || !closed) {
    // A full disk or a file-size limit: nothing of it is left behind.
    ::unlink(path.c_str());
    reason = cannot + std::strerror(!whole ? writeError : closeError);
    listing_->read = false;
    return {};
  }
  Listing& listing = *listing_;
  listing.bytes += text.size();
  ++listing.keepsSinceRead;
  if (listing.complete) {
    if (listing.oldest.size() < kOldestListed) {
      const fs::file_time_type written = fs::last_write_time(path, error);
      listing.oldest.emplace(Listing::Trace{error ? fs::file_time_type::clock::now() : written, name},
                             static_cast<uint64_t>(text.size()));
    } else {
      listing.complete = false;  // the newest are read from the folder when their turn comes
    }
  }
  RemoveOldestBeyond(budget_, name);
  const fs::file_time_type changed = fs::last_write_time(directory_, error);
  if (!error) listing.folderChanged = changed;
  return path;
}

}  // namespace zel::records
