#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// A desktop entry file as GLib reads and writes it (GKeyFile): what we change goes in, while the
// keys, groups, comments and translations the user or the desktop wrote stay as they were.
class DesktopFile {
public:
    DesktopFile();
    ~DesktopFile();
    DesktopFile(const DesktopFile&) = delete;
    DesktopFile& operator=(const DesktopFile&) = delete;

    // False when the file is missing or is not a key file; the object is then empty.
    bool load(const QString& path);
    bool loadData(const QByteArray& contents);

    bool has(const char* key) const;
    // A Boolean key as desktops read it ("Hidden = true" included); `fallback` when absent or not one.
    bool boolean(const char* key, bool fallback) const;
    // Sets `key` of [Desktop Entry] to `value` as the file holds it (already escaped).
    void setRaw(const char* key, const QString& value);
    void remove(const char* key);
    // Every key of `other`'s [Desktop Entry] that this one lacks, with its value.
    void addMissingFrom(const DesktopFile& other);

    QByteArray contents() const;

private:
    struct Data;
    std::unique_ptr<Data> d_;
};
