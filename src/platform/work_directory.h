// Where a run's files live. A run reads TEST.TXT and TEST.BIN from its work
// directory and writes the read-back copies there. A program started from
// the desktop menu has no meaningful current directory, so it works in a
// directory of the user's own under the XDG data directory, made with the
// installed sample files the first time. Before a run, a program can say
// which input file its work directory lacks.
#pragma once

#include <string>
#include <vector>

#include "platform/test_files.h"

namespace zel::platform {

// The tool's per-user data directory: $XDG_DATA_HOME/zeltest, or
// $HOME/.local/share/zeltest where XDG_DATA_HOME is unset, empty or not an
// absolute path. Empty when HOME is not known either.
std::string UserDataDirectory();

// A work directory of the user's own in UserDataDirectory(), one per kind
// of window, side by side: `name` is "work" for the one-unit window and
// "bench" for the bench window (which keeps a directory per socket in it).
// Empty when UserDataDirectory() is.
std::string UserWorkDirectory(const std::string& name);
inline constexpr const char* kWindowWorkName = "work";
inline constexpr const char* kBenchWorkName = "bench";

// The installed sample TEST.TXT and TEST.BIN: share/zeltest/samples beside
// the running program's bin/ (or, in the build tree, beside the program
// itself). Empty when neither holds them.
std::string SamplesDirectory();
// The same for the program at `program`.
std::string SamplesDirectoryFor(const std::string& program);

// Makes `directory` (and its parents) when missing, and copies TEST.TXT and
// TEST.BIN into it from `samples` (the installed samples, or wherever a
// program takes its input files from) where it has no file of that name
// (anything of that name, even a broken link, is left alone) and `samples`
// has a regular file of it. An empty `samples` copies nothing. False with a
// reason. Every program prepares its work directories through this.
bool PrepareWorkDirectory(const std::string& directory, const std::string& samples, std::string& reason);

// The most bytes a per-run work directory's name takes: well within every
// file system's limit on one name (255 bytes on Linux's own).
inline constexpr size_t kWorkdirNameBytes = 100;

// A run's own directory among several side by side: "<position>-<port>" as
// one path component, with '/', ':' and control characters made '_' and a
// long name cut (on a character boundary) to kWorkdirNameBytes. The
// position keeps it unique.
std::string WorkdirName(size_t position, const std::string& port);

// Makes `root`/WorkdirName(position, port)/ (and `root`) when missing and
// gives it each input file it lacks from the first of `sources` that has
// one, as PrepareWorkDirectory does. `path` gets the directory; false with
// a reason.
bool PrepareRunDirectory(const std::string& root, size_t position, const std::string& port,
                         const std::vector<std::string>& sources, std::string& path, std::string& reason);

// The most work directories a run tries, its own and those beside it,
// when others hold them (directory_lock.h).
inline constexpr int kWorkdirAlternatives = 100;

// The `n`th name beside `directory` (from 2) that a run takes when others
// hold the directory and the names before: "work/1-COM1.2", "work.3".
std::string AlternativeWorkDirectory(const std::string& directory, int n);

// The input files that `directory` lacks. Anything under the name that is
// not a regular file (a FIFO, a device, a broken link) counts as missing,
// as the run would not read it.
std::vector<std::string> MissingTestFiles(const std::string& directory);

// One sentence for the operator, such as "TEST.BIN is missing in /x: the
// run will fail at the binary write"; empty when nothing is missing.
std::string MissingTestFilesNote(const std::string& directory);

// `path` made absolute against the current directory, without resolving
// links; `path` itself when the current directory cannot be read.
std::string AbsolutePath(const std::string& path);

}  // namespace zel::platform
