#pragma once

#include "core/FolderWatch.h"
#include "core/PreferenceKeys.h"

#include <QByteArray>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <array>
#include <functional>
#include <memory>
#include <optional>

// The rewrite tone. Its raw value is both what "tone" stores and what the user reads.
enum class Tone { professional, friendly, concise, grammarOnly };

inline constexpr std::array<Tone, 4> allTones{Tone::professional, Tone::friendly, Tone::concise,
                                              Tone::grammarOnly};

QString rawValue(Tone tone);
// Exact, case-sensitive match of the four raw values; anything else is no tone.
std::optional<Tone> toneFromRawValue(const QString& raw);
// The raw values quoted and listed, for a message that names the accepted ones.
QString quotedToneNames();

enum class SuggestionKind { rewrite, reply };

struct FAQEntry {
    QUuid id = QUuid::createUuid();
    QString question;
    QString answer;

    bool operator==(const FAQEntry&) const = default;
};

// The per-user preferences file with in-memory defaults. Reads and writes are safe from any
// thread; each is atomic on its own. A change made by another process to the file is seen by the
// next read.
class Preferences : public QObject {
    Q_OBJECT
public:
    explicit Preferences(const QString& file);

    QString fileName() const;
    void registerDefaults(const QVariantMap& defaults);
    // A value for this process only, read before the stored one and never written (command-line
    // options such as `scrivlo rewrite --tone`).
    void overrideForProcess(const QString& key, const QVariant& value);

    std::optional<QString> string(const QString& key) const;
    bool boolean(const QString& key) const;
    qint64 integer(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    bool contains(const QString& key) const;

    void setString(const QString& key, const QString& value);
    void setBool(const QString& key, bool value);
    void setInteger(const QString& key, qint64 value);
    void setData(const QString& key, const QByteArray& value);
    void remove(const QString& key);

    // By the keys of PreferenceKeys.h; a text without a default or a stored value reads as "".
    bool get(const Pref::BoolKey& key) const { return boolean(key.id()); }
    qint64 get(const Pref::IntKey& key) const { return integer(key.id()); }
    QString get(const Pref::TextKey& key) const { return string(key.id()).value_or(QString()); }
    void set(const Pref::BoolKey& key, bool value) { setBool(key.id(), value); }
    void set(const Pref::IntKey& key, qint64 value) { setInteger(key.id(), value); }
    void set(const Pref::TextKey& key, const QString& value) { setString(key.id(), value); }

Q_SIGNALS:
    // Emitted on the writing thread after every write through this store.
    void changed(const QString& key);

private:
    // What tells one version of the file from another.
    struct FileStamp {
        qint64 modified = -1; // nanoseconds; -1: no file
        qint64 size = -1;
        bool operator==(const FileStamp&) const = default;
    };
    static FileStamp stampOf(const QString& file);

    std::optional<QVariant> value(const QString& key) const;
    void write(const QString& key, const QVariant& value);
    void reloadIfChangedOutside() const;

    mutable QMutex lock_;
    mutable QSettings settings_;
    mutable FolderWatch folder_; // says when to compare the stamp again; made before the stamp is taken
    mutable FileStamp loaded_;   // the file as last loaded
    QVariantMap defaults_;
    QVariantMap overrides_;
};

// The one settings store, over $XDG_CONFIG_HOME/Scrivlo/Scrivlo.conf.
class AppSettings {
public:
    static AppSettings& shared();

    // Tests point the shared store at a file of their own (and back, with an empty path).
    static void useFileForTesting(const QString& file);

    Preferences& d() { return *d_; }

    // The service key: an installed key source (the keyring) first, then "openRouterAPIKey",
    // then $OPENROUTER_API_KEY; empty when none is set. Not trimmed.
    QString apiKey() const;
    // Where a key lives besides the preferences; the shell installs the keyring here.
    static void setKeySource(std::function<QString()> source);
    // The OpenAI-compatible server's key: an installed server-key source (its keyring item) first,
    // then "serverAPIKey" (written by an older build, or with `config set --in-settings-file`);
    // empty when none is set. Not trimmed.
    QString serverKey() const;
    static void setServerKeySource(std::function<QString()> source);

    QList<FAQEntry> faqEntries() const;
    void setFaqEntries(const QList<FAQEntry>& entries);
    QString knowledgeText() const;

    static QString defaultFile();

private:
    explicit AppSettings(const QString& file);

    std::unique_ptr<Preferences> d_;
};

// The JSON form of the FAQ list stored under "faqEntries"; an empty list on any decoding fault.
QByteArray encodeFaqEntries(const QList<FAQEntry>& entries);
std::optional<QList<FAQEntry>> decodeFaqEntries(const QByteArray& json);
