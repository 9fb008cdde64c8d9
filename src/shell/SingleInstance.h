#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

// One Scrivlo per user session and settings file. The first start holds a lock and listens on a
// local socket in $XDG_RUNTIME_DIR; a later start tells it to open its settings window and exits.
// Programs with settings files of their own (XDG_CONFIG_HOME elsewhere, as the tests do) are
// separate instances.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& folder = defaultFolder(), const QString& settingsFile = QString(),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first: it now answers later starts. With `retryForMs`, an
    // instance still holding the lock is given that long to exit (a relaunch after an update
    // starts while the old program is still quitting).
    bool claim(int retryForMs = 0);
    // A later start: asks the running one to open its settings window; false when none answered.
    bool askRunningToOpenSettings(int timeoutMs = 5000);
    // After an update installed from the command line: asks the running one to start the updated
    // program in its place; false when none answered.
    bool askRunningToRelaunch(int timeoutMs = 1000);

    QString socketPath() const;
    static QString defaultFolder();

Q_SIGNALS:
    void settingsRequested();
    void relaunchRequested();

private:
    void listen();
    void acceptCallers();
    // Reads what a caller sent so far; true once it is done with (its line answered, or it hung up
    // or sent more than a request).
    bool readRequest(int caller, QByteArray& received);
    bool ask(const QByteArray& request, int timeoutMs);

    QString base_; // folder and name, without the suffix
    QLockFile lock_;
    int listener_ = -1;
    std::unique_ptr<QSocketNotifier> listening_;
};
