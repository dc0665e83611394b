// Where each socket of the bench window runs: DIR/<socket>-<port>/, named
// and made as zeltest-cli --workdir-per-port makes its directories, and given
// each input file it lacks from the directory the bench was started in, or
// else from the installed samples: a bench started from the desktop menu
// (in the home directory) runs as well as one started beside the unit's own
// TEST.TXT and TEST.BIN.
#pragma once

#include <cstddef>
#include <string>

namespace zel::bench_ui {

// DIR: `given` when the command line gave one, else the user's own bench
// directory ($XDG_DATA_HOME/zeltest/bench, beside the one-unit window's
// work directory); when neither XDG_DATA_HOME nor HOME is set, "bench" in
// the current directory, with `note` saying so (empty otherwise).
std::string BenchWorkRoot(const std::string& given, std::string& note);

// Makes `root`/<socket+1>-<port>/ when missing and copies into it each of
// TEST.TXT and TEST.BIN that it has none of: from the current directory
// when that has the file, else from `samples` (none when empty). `path`
// gets the directory; false with a reason.
bool PrepareSocketDirectory(const std::string& root, size_t socket, const std::string& port,
                            const std::string& samples, std::string& path, std::string& reason);

}  // namespace zel::bench_ui
