#pragma once

#include <string>
#include <string_view>

// The helper's side of the handshake in front of every helper's own format (HelperWire has the
// program's), in plain C++: a helper without Qt speaks it too.
namespace HelperWire {

inline constexpr int mismatchStatus = 86;
inline constexpr std::string_view greetingStart = "scrivlo-wire ";

// "--wire=N", the helper's first argument.
std::string argumentFor(int version);
// "scrivlo-wire N\n", the first bytes a helper writes to standard output.
std::string greeting(int version);

// Whether `argv[1]` names `version`. When it does not, it writes why to standard error and the
// caller exits with mismatchStatus.
bool acceptCaller(int argc, char** argv, const char* helper, int version);

} // namespace HelperWire
