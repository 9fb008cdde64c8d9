#include "core/HelperWire.h"

#include <cstdio>
#include <cstring>

namespace HelperWire {
namespace {

constexpr QByteArrayView greetingStart = "scrivlo-wire ";
constexpr qsizetype longestGreeting = 32;

} // namespace

QByteArray argument(int version)
{
    return "--wire=" + QByteArray::number(version);
}

QByteArray greeting(int version)
{
    return greetingStart.toByteArray() + QByteArray::number(version) + '\n';
}

bool acceptCaller(int argc, char** argv, const char* helper, int version)
{
    if (argc >= 2 && argument(version) == argv[1])
        return true;
    std::fprintf(stderr, "%s speaks wire version %d, which the program did not ask for: restart Scrivlo\n",
                 helper, version);
    return false;
}

Greeting takeGreeting(QByteArray& output, int version)
{
    const qsizetype end = output.indexOf('\n');
    if (end < 0)
        return {output.size() > longestGreeting ||
                    !greetingStart.startsWith(output.left(greetingStart.size())),
                false};
    const bool agreed = output.first(end + 1) == greeting(version);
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
