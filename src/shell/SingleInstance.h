#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>
#include <set>

class QSocketNotifier;

// One Scrivlo per user session and settings file. The first start holds a lock and listens on a
// local socket in $XDG_RUNTIME_DIR; a later start tells it to open its settings window and exits.
// Programs with settings files of their own (XDG_CONFIG_HOME elsewhere, as the tests do) are
// separate instances. A caller has a second to send its request, and only a few are served at
// once: silent callers can neither pile up nor keep a later start waiting for long.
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
    // $XDG_RUNTIME_DIR, or else $TMPDIR/scrivlo-UID, a folder of this user's that only they may
    // enter, created so. Empty (and logged) when that name is taken by anything else: a link, a
    // folder of another user or one open to others. An instance in no folder runs unguarded.
    static QString defaultFolder();

    // How long a caller may take to send its request, and how many are served at once.
    static constexpr int callerTimeoutMs = 1000;
    static constexpr int maxCallers = 16;

Q_SIGNALS:
    void settingsRequested();
    void relaunchRequested();

private:
    void listen();
    void acceptCallers();
    void serve(int caller);
    void resumeAccepting();
    // Reads what a caller sent so far; true once it is done with (its line answered, or it hung up
    // or sent more than a request).
    bool readRequest(int caller, QByteArray& received);
    bool ask(const QByteArray& request, int timeoutMs);

    QString base_; // folder and name, without the suffix
    QLockFile lock_;
    int listener_ = -1;
    std::unique_ptr<QSocketNotifier> listening_;
    std::set<int> callers_; // accepted, request not yet in
};
