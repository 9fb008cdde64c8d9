#pragma once

#include "service/HttpTransfer.h"

#include <optional>

// The feed request and the archive download under an overall deadline and a minimum rate, so that
// a stalled or trickling server cannot hold a check or an install for ever; and all of them
// cancelled at once when the program quits.
struct TransferLimits {
    int deadlineSeconds = 0;   // the whole transfer, connection included
    int minBytesPerSecond = 0; // averaged over each window; 0: no minimum
    int rateWindowSeconds = 0;
};

namespace UpdateTransfer {

inline constexpr TransferLimits feedLimits{30, 16, 15};
inline constexpr TransferLimits downloadLimits{900, 4096, 30};

// performHttp() within `limits`. Running out of time, falling below the rate or being cancelled
// ends in Result::transportError with the reason as the error.
HttpOutcome perform(const HttpRequest& request, const TransferLimits& limits,
                    const std::function<bool(long status, QByteArrayView piece)>& onBody);

// Ends every transfer in flight, and any started later in this process: the program is quitting.
void cancelAll();

// For tests: limits used instead of those passed to perform(); nothing restores the callers'.
void setLimitsForTesting(std::optional<TransferLimits> limits);
// For tests: lets transfers run again after cancelAll().
void resumeForTesting();

} // namespace UpdateTransfer
