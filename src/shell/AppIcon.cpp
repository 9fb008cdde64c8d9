#include "shell/AppIcon.h"

QIcon appIcon()
{
    // Drawn at build time from the SVG; one set of pixmaps shared by the tray and every window.
    static const QIcon icon = [] {
        QIcon drawn;
        for (int size : {SCRIVLO_ICON_SIZES})
            drawn.addFile(QStringLiteral(":/scrivlo/icons/scrivlo-%1.png").arg(size), QSize(size, size));
        return drawn;
    }();
    return icon;
}
