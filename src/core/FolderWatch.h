#pragma once

#include <QByteArray>
#include <QString>

// Whether anything in a folder may have changed since the last time it was asked. An inotify watch
// answers with one read of an open descriptor; a stat of a file walks its whole path, which cost a
// third of each idle poll. Where the folder cannot be watched (it does not exist yet, or went
// away), every question answers yes and the watch is tried again.
// Not thread-safe: the owner serialises the questions.
class FolderWatch {
public:
    explicit FolderWatch(const QString& folder);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool changedSinceLastAsked();

private:
    bool watch();
    void forget();

    QByteArray folder_;
    int descriptor_ = -1;
    int watch_ = -1;
};
