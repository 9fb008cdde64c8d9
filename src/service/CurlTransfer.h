#pragma once

#include "service/HttpTransfer.h"

// The transfer itself, with libcurl on the calling thread; only the HTTP helper process links it.
// performHttp()'s contract, but for cancelling: the program ends the helper instead, and its own
// idle rule (by the caller's progress) stands beside this one (by bytes).
HttpOutcome performCurl(const HttpRequest& request,
                        const std::function<bool(long status, QByteArrayView piece)>& onBody);
