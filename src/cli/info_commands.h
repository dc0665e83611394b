// The options of zeltest-cli that answer a question and end, without a run:
// --version and --list-ports. Each prints to standard output and returns
// the exit status.
#pragma once

namespace zel::cli {

// "zeltest-cli 1.0".
int PrintVersion();
// What COM1..COM9 map to and whether each can be opened, and the system's
// serial devices. Opens no device.
int PrintPortListing();

}  // namespace zel::cli
