#include "core/HelperWire.h"

namespace HelperWire {
namespace {

constexpr qsizetype longestGreeting = 32;

} // namespace

QByteArray argument(int version)
{
    return QByteArray::fromStdString(argumentFor(version));
}

Greeting takeGreeting(QByteArray& output, int version)
{
    const qsizetype end = output.indexOf('\n');
    if (end < 0)
        return {output.size() > longestGreeting ||
                    !QByteArrayView(greetingStart).startsWith(output.left(qsizetype(greetingStart.size()))),
                false};
    const bool agreed = output.first(end + 1) == QByteArray::fromStdString(greeting(version));
    if (agreed)
        output.remove(0, end + 1);
    return {true, agreed};
}

QString mismatchError(const QString& helper)
{
    return helper + QStringLiteral(" belongs to another build of Scrivlo (it was updated while this one "
                                   "runs): restart Scrivlo");
}

} // namespace HelperWire
