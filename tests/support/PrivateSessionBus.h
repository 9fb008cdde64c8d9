#pragma once

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

// A D-Bus session bus of the test's own that starts no services by itself (no service files),
// optionally with GNOME Keyring on it, created and unlocked without a prompt. The process's
// session bus address points at it, so it must be made before anything in the process talks D-Bus.
class PrivateSessionBus {
public:
    // The process's one bus, made at the first call and kept to the end: libsecret and QtDBus keep
    // their session connection for the whole process, so a bus per test (or per repeat of a suite)
    // would leave them on a closed connection from the second one on.
    static PrivateSessionBus& shared(bool withKeyring)
    {
        static PrivateSessionBus bus(withKeyring);
        EXPECT_EQ(bus.withKeyring_, withKeyring) << "one process, one kind of bus";
        return bus;
    }

    explicit PrivateSessionBus(bool withKeyring) : withKeyring_(withKeyring)
    {
        const QString dir = TestEnvironment::freshSocketFolder(QStringLiteral("bus"));
        const QString config = dir + QStringLiteral("/bus.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=" +
                   dir.toUtf8() +
                   "</listen>\n"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();

        bus_.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                    QStringLiteral("--print-address")});
        if (!bus_.waitForStarted(10000) || !bus_.waitForReadyRead(10000)) {
            ADD_FAILURE() << "dbus-daemon did not start: " << bus_.errorString().toStdString() << ' '
                          << bus_.readAllStandardError().toStdString();
            return;
        }
        address_ = QString::fromUtf8(bus_.readLine().trimmed());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
        if (!withKeyring)
            return;

        // The keyring keeps its files under a home of its own; a login password on standard
        // input creates the login collection unlocked.
        const QString home = TestEnvironment::freshFolder(QStringLiteral("keyring-home"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir);
        keyring_.setProcessEnvironment(env);
        keyring_.start(QStringLiteral("gnome-keyring-daemon"),
                       {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                        QStringLiteral("--components=secrets")});
        if (!keyring_.waitForStarted(10000))
            return;
        keyring_.write("scrivlo-test");
        keyring_.waitForBytesWritten(5000); // no event loop runs here to flush it
        keyring_.closeWriteChannel();
        keyringUp_ = waitForName(QStringLiteral("org.freedesktop.secrets"));
    }

    ~PrivateSessionBus()
    {
        for (QProcess* process : {&keyring_, &bus_}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
            process->waitForFinished(5000);
        }
    }

    bool isUp() const { return !address_.isEmpty(); }
    bool keyringIsUp() const { return keyringUp_; }
    QString address() const { return address_; }

    // Runs `secret-tool` against this bus, as another program of the session would.
    QString secretTool(const QStringList& args)
    {
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"), args);
        tool.waitForFinished(10000);
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

private:
    bool waitForName(const QString& name)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            QProcess probe;
            probe.start(
                QStringLiteral("dbus-send"),
                {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                 QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                 QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:") + name});
            probe.waitForFinished(5000);
            if (probe.readAllStandardOutput().contains("boolean true"))
                return true;
            QThread::msleep(100); // polled: the daemon registers its name a moment after it starts
        }
        return false;
    }

    const bool withKeyring_;
    QProcess bus_;
    QProcess keyring_;
    QString address_;
    bool keyringUp_ = false;
};
