#pragma once

#include <string_view>

// Whether a URL's host names this computer: "localhost" (in any case), 127.0.0.0/8 written as four
// numbers, or ::1. In plain C++: the HTTP helper, which has no Qt, decides its proxy by it too.
bool isLoopbackHostName(std::string_view host);
