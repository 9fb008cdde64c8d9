// The main of every unit-test executable: an offscreen Qt application, private folders.
#include "support/TestEnvironment.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (!TestEnvironment::setUp())
        return 1;
    qunsetenv("OPENROUTER_API_KEY");
    qunsetenv("SCRIVLO_API_URL");
    return RUN_ALL_TESTS();
}
