// Stands in for the running program at the end of an update: starts the relaunch of DESTINATION,
// then takes LINGER_MS to quit, as a program busy closing down would. Its process id is left in
// $SCRIVLO_TEST_OLD_PID for the relaunched program to look for.
#include "update/UpdateInstaller.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    qputenv("SCRIVLO_TEST_OLD_PID", QByteArray::number(qint64(::getpid())));
    UpdateInstaller::relaunch(QString::fromLocal8Bit(argv[1]));
    QThread::msleep(static_cast<unsigned long>(std::atol(argv[2])));
    return 0;
}
