#pragma once

#include "service/HttpTransfer.h"

// The transfer itself, with libcurl on the calling thread; only the HTTP helper process links it.
// performHttp()'s contract but for cancelling and the idle rule: the program ends the helper for
// both.
HttpOutcome performCurl(const HttpRequest& request,
                        const std::function<bool(long status, QByteArrayView piece)>& onBody);
