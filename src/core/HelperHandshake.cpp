#include "core/HelperHandshake.h"

#include <cstdio>

namespace HelperWire {

std::string argumentFor(int version)
{
    return "--wire=" + std::to_string(version);
}

std::string greeting(int version)
{
    return std::string(greetingStart) + std::to_string(version) + '\n';
}

bool acceptCaller(int argc, char** argv, const char* helper, int version)
{
    if (argc >= 2 && argumentFor(version) == argv[1])
        return true;
    std::fprintf(stderr, "%s speaks wire version %d, which the program did not ask for: restart Scrivlo\n",
                 helper, version);
    return false;
}

} // namespace HelperWire
