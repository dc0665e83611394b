// Files for the user alone, in a directory no other user can read or plant
// a name in: the pages the bench hands to the browser. A predictable name
// in a shared directory (/tmp) could be planted by anyone, as a link to a
// file of the user's that the page would then overwrite; here a page is
// written under a fresh name of its own and renamed into place, which
// replaces whatever is at the name and never follows a link.
#pragma once

#include <string>
#include <vector>

namespace zel::platform {

// The candidates for the user's private directory, most private first:
// $XDG_RUNTIME_DIR/zeltest, then $XDG_CACHE_HOME/zeltest (~/.cache/zeltest
// when XDG_CACHE_HOME is not set). A relative value is ignored, as XDG
// asks.
std::vector<std::string> PrivateDirectoryCandidates();

// Makes `directory` (mode 0700, its missing parents too) or checks the one
// there: it must be a directory, not a link, and the user's own; one open
// to others is made 0700. False with why.
bool MakePrivateDirectory(const std::string& directory, std::string& reason);

// The first candidate that is (or can be made) private; "" with the first
// candidate's reason when none can.
std::string PrivateDirectory(std::string& reason);

// A new empty file in `directory` named `prefix` + six random characters +
// `suffix`, mode 0600, made only if no name of its own was there: its path,
// or "" with why.
std::string NewPrivateFile(const std::string& directory, const std::string& prefix, const std::string& suffix,
                           std::string& reason);

// Renames `from` to `to` (in the same directory): what was at `to`, a link
// included, is replaced and never followed. False with why.
bool RenameOver(const std::string& from, const std::string& to, std::string& reason);

// Removes the file at `path`, if any.
void RemoveFile(const std::string& path);

}  // namespace zel::platform
