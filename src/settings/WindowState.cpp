#include "settings/WindowState.h"

#include "core/FileLog.h"
#include "core/PrivateFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

const QString sizeKey = QStringLiteral("settingsWindow/size");
const QString welcomeKey = QStringLiteral("welcome/shown");

QSettings store()
{
    return QSettings(WindowState::path(), QSettings::IniFormat);
}

void write(const QString& key, const QVariant& value)
{
    const QString file = WindowState::path();
    if (!PrivateFiles::createFile(file)) {
        FileLog::log(QStringLiteral("could not keep the window state in ") + file);
        return;
    }
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        FileLog::log(QStringLiteral("could not write the window state to ") + file);
}

} // namespace

namespace WindowState {

QString path()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/Scrivlo/windows.conf");
}

QSize settingsSize()
{
    const QSize size = store().value(sizeKey).toSize();
    return size.isValid() && !size.isEmpty() ? size : QSize();
}

void setSettingsSize(const QSize& size)
{
    write(sizeKey, size);
}

bool welcomeShown()
{
    return store().value(welcomeKey, false).toBool();
}

void setWelcomeShown()
{
    write(welcomeKey, true);
}

} // namespace WindowState
