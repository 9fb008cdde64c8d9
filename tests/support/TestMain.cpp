// The main of every unit-test executable: an offscreen Qt application, private folders.
#include "support/TestEnvironment.h"

#include "core/FileLog.h"

#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);

    const QString home = TestEnvironment::freshFolder(QStringLiteral("xdg"));
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString dir = home + u'/' + QString::fromLatin1(var);
        QDir().mkpath(dir);
        qputenv(var, dir.toUtf8());
    }
    qunsetenv("OPENROUTER_API_KEY");
    qunsetenv("SCRIVLO_API_URL");
    FileLog::setPathForTesting(TestEnvironment::logPath());
    TestEnvironment::freshSettings();
    return RUN_ALL_TESTS();
}
