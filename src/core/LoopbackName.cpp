#include "core/LoopbackName.h"

#include <strings.h>

#include <string>

bool isLoopbackHostName(std::string_view host)
{
    if (host == "::1" || (host.size() == 9 && ::strncasecmp(host.data(), "localhost", 9) == 0))
        return true;
    // 127.0.0.0/8, written as the four numbers curl will connect to.
    if (host.substr(0, 4) != "127.")
        return false;
    int parts = 0;
    for (size_t start = 0; start <= host.size(); ++parts) {
        const size_t end = std::min(host.find('.', start), host.size());
        const std::string_view part = host.substr(start, end - start);
        if (part.empty() || part.size() > 3 ||
            part.find_first_not_of("0123456789") != std::string_view::npos ||
            std::stoi(std::string(part)) > 255)
            return false;
        start = end + 1;
    }
    return parts == 4;
}
