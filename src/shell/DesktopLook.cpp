#include "shell/DesktopLook.h"

#include "core/FileLog.h"
#include "panel/SuggestionStyle.h"

#include <QApplication>
#include <QToolTip>

namespace {

QString nameOf(ColorScheme::Preference preference)
{
    switch (preference) {
    case ColorScheme::Preference::dark:
        return QStringLiteral("dark");
    case ColorScheme::Preference::light:
        return QStringLiteral("light");
    case ColorScheme::Preference::none:
        break;
    }
    return QStringLiteral("no preference");
}

} // namespace

DesktopLook::DesktopLook(ColorScheme& scheme) : scheme_(scheme)
{
    apply(scheme.preference());
    scheme.onChange([](ColorScheme::Preference preference) { apply(preference); });
}

DesktopLook::~DesktopLook()
{
    scheme_.onChange({});
}

QPalette DesktopLook::paletteFor(ColorScheme::Preference preference)
{
    return preference == ColorScheme::Preference::dark ? SuggestionStyle::darkPalette()
                                                       : SuggestionStyle::lightPalette();
}

void DesktopLook::apply(ColorScheme::Preference preference)
{
    FileLog::log(QStringLiteral("desktop colour scheme: ") + nameOf(preference));
    const QPalette palette = paletteFor(preference);
    // Every widget that has no palette of its own takes it, the open ones at once.
    QApplication::setPalette(palette);
    QToolTip::setPalette(palette);
}
