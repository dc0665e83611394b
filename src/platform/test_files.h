// The local files of a run, in its directory: the two sources it is given
// and the copies it reads back from the card. Every program that prepares a
// run's directory uses these names.
#pragma once

namespace zel::platform {

inline constexpr const char* kTextSource = "TEST.TXT";
inline constexpr const char* kTextCopy = "TEST.TXT.$$$";
inline constexpr const char* kBinarySource = "TEST.BIN";
inline constexpr const char* kBinaryCopy = "TEST.BIN.$$$";

// The run's input files, in the order a run reads them.
inline constexpr const char* kSourceFiles[] = {kTextSource, kBinarySource};

}  // namespace zel::platform
