// The autostart entry as GLib reads and starts it, for program paths with every awkward character.
#include "settings/Autostart.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <gtest/gtest.h>

#include <chrono>

namespace {

QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool waitForFile(const QString& path, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!QFile::exists(path) && std::chrono::steady_clock::now() < end)
        QThread::msleep(20);
    QThread::msleep(50); // the script writes its few bytes at once; let it finish
    return QFile::exists(path);
}

// The program at `path` writes its own $0 into the marker file when started.
void makeProgram(const QString& path)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile script(path);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf '%s' \"$0\" > \"$SCRIVLO_AUTOSTART_MARKER\"\n");
    script.close();
    ASSERT_TRUE(
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

TEST(Autostart, GLibReadsAndStartsTheEntryForAnyProgramPath)
{
    const QString config = TestEnvironment::freshFolder(QStringLiteral("autostart"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    const QString folders[] = {
        QStringLiteral("plain"),
        QStringLiteral("with space"),
        QStringLiteral("dollar $HOME and ${X}"),
        QStringLiteral("quote \"it\""),
        QStringLiteral("back`tick`"),
        QStringLiteral("back\\slash\\\\twice"),
        QStringLiteral("percent 100% %f"),
        QStringLiteral("single 'q'"),
        QStringLiteral("semi;amp&pipe|<>~*?#()"),
        QStringLiteral("tab\there"),
        QStringLiteral("line\nbreak"),
        QStringLiteral("all \\\"$`%' end\\"),
    };
    for (const QString& folder : folders) {
        SCOPED_TRACE(folder.toStdString());
        const QString program = config + QStringLiteral("/programs/") + folder + QStringLiteral("/scrivlo");
        makeProgram(program);
        ASSERT_TRUE(Autostart::setEnabled(true, program));
        const QByteArray entry = QFile::encodeName(Autostart::entryPath());

        // The key file reader takes the Exec value without complaint...
        GKeyFile* keys = g_key_file_new();
        GError* error = nullptr;
        ASSERT_TRUE(g_key_file_load_from_file(keys, entry.constData(), G_KEY_FILE_NONE, &error));
        gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", &error);
        EXPECT_NE(exec, nullptr) << (error ? error->message : "");
        g_clear_error(&error);
        g_free(exec);
        g_key_file_free(keys);

        // ...and the desktop's launcher starts exactly our program.
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.constData());
        ASSERT_NE(info, nullptr);
        const QString marker = config + QStringLiteral("/started-") + QString::number(qHash(folder));
        qputenv("SCRIVLO_AUTOSTART_MARKER", QFile::encodeName(marker));
        EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error))
            << (error ? error->message : "");
        g_clear_error(&error);
        g_object_unref(info);
        ASSERT_TRUE(waitForFile(marker, 10000));
        EXPECT_EQ(readAll(marker), program);
    }
    qunsetenv("SCRIVLO_AUTOSTART_MARKER");
    qunsetenv("XDG_CONFIG_HOME");
}

} // namespace
