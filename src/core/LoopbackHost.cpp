#include "core/LoopbackHost.h"

#include <QStringList>

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    if (host == QStringLiteral("::1"))
        return true;
    // 127.0.0.0/8, written as the four numbers curl will connect to.
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4 || parts[0] != QStringLiteral("127"))
        return false;
    for (const QString& part : parts) {
        bool number = false;
        if (part.isEmpty() || part.size() > 3 || part.toUInt(&number) > 255 || !number)
            return false;
    }
    return true;
}
