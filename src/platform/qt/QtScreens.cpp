#include "platform/qt/QtScreens.h"

#include <QGuiApplication>
#include <QScreen>

QList<ScreenInfo> QtScreens::screens()
{
    QList<ScreenInfo> list;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        list.append({QRectF(primary->geometry()), QRectF(primary->availableGeometry())});
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary)
            list.append({QRectF(screen->geometry()), QRectF(screen->availableGeometry())});
    }
    return list;
}
