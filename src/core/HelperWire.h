#pragma once

#include "core/HelperHandshake.h"

#include <QByteArray>
#include <QString>

// The handshake in front of every helper's own format. A package upgrade can put the helpers of
// another build beside a program that is still running: the program names the version of the
// format it speaks as the helper's first argument, the helper refuses any other (exit status
// mismatchStatus, a line on standard error) and otherwise opens its answer with a greeting that
// names its own. Neither side reads the other's format before both agree.
namespace HelperWire {

// "--wire=N", the helper's first argument.
QByteArray argument(int version);

// The program's side, for what the helper wrote so far: `complete` once a whole greeting line (or
// enough bytes for one) is in. `agreed` when it names `version`; the greeting is then taken off.
struct Greeting {
    bool complete = false;
    bool agreed = false;
};
Greeting takeGreeting(QByteArray& output, int version);

// The error a program reports for a helper of another build.
QString mismatchError(const QString& helper);

} // namespace HelperWire
