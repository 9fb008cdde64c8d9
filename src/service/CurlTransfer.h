#pragma once

#include "service/HttpWireFormat.h"

#include <functional>
#include <string_view>

// The transfer itself, with libcurl on the calling thread; only the HTTP helper process links it,
// and it uses no Qt. performHttp()'s contract but for cancelling and the idle rule: the program
// ends the helper for both.
HttpWire::WireOutcome performCurl(const HttpWire::WireRequest& request,
                                  const std::function<bool(long status, std::string_view piece)>& onBody);

// libcurl's global start (its TLS libraries read their configuration), done ahead by a helper that
// waits for its request; performCurl() does it when nobody did.
void prepareCurl();
