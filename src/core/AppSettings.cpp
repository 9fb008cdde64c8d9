#include "core/AppSettings.h"

#include "core/ConfFormat.h"
#include "core/FileLog.h"
#include "core/PrivateFiles.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <sys/stat.h>

// ---- Tone -------------------------------------------------------------------------------------

QString rawValue(Tone tone)
{
    switch (tone) {
    case Tone::professional:
        return QStringLiteral("Professional");
    case Tone::friendly:
        return QStringLiteral("Friendly");
    case Tone::concise:
        return QStringLiteral("Concise");
    case Tone::grammarOnly:
        return QStringLiteral("Grammar only");
    }
    return {};
}

std::optional<Tone> toneFromRawValue(const QString& raw)
{
    for (Tone tone : allTones)
        if (rawValue(tone) == raw)
            return tone;
    return std::nullopt;
}

QString quotedToneNames()
{
    QStringList names;
    for (Tone tone : allTones)
        names << u'"' + rawValue(tone) + u'"';
    return names.join(QStringLiteral(", "));
}

// ---- Preferences ------------------------------------------------------------------------------

// Without the time-zone work of a QDateTime. The size tells apart two writes within one tick of
// the file system's clock (QSettings itself reloads only when the size or the time differ).
Preferences::FileStamp Preferences::stampOf(const QString& file)
{
    struct stat info {};
    if (::stat(QFile::encodeName(file).constData(), &info) != 0)
        return {};
    return {qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, qint64(info.st_size)};
}

Preferences::Preferences(const QString& file)
    : settings_(file, ConfFormat::format()), folder_(QFileInfo(file).absolutePath()), loaded_(stampOf(file))
{
}

QString Preferences::fileName() const
{
    return settings_.fileName();
}

void Preferences::registerDefaults(const QVariantMap& defaults)
{
    QMutexLocker locker(&lock_);
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        defaults_.insert(it.key(), it.value());
}

void Preferences::overrideForProcess(const QString& key, const QVariant& value)
{
    QMutexLocker locker(&lock_);
    overrides_.insert(key, value);
}

void Preferences::reloadIfChangedOutside() const
{
    if (!folder_.changedSinceLastAsked())
        return;
    if (stampOf(settings_.fileName()) != loaded_) {
        settings_.sync();
        loaded_ = stampOf(settings_.fileName());
    }
}

std::optional<QVariant> Preferences::value(const QString& key) const
{
    QMutexLocker locker(&lock_);
    if (auto it = overrides_.find(key); it != overrides_.end())
        return *it;
    reloadIfChangedOutside();
    if (settings_.contains(key))
        return settings_.value(key);
    if (auto it = defaults_.find(key); it != defaults_.end())
        return *it;
    return std::nullopt;
}

bool Preferences::contains(const QString& key) const
{
    QMutexLocker locker(&lock_);
    reloadIfChangedOutside();
    return settings_.contains(key);
}

std::optional<QString> Preferences::string(const QString& key) const
{
    const auto v = value(key);
    if (!v || !v->canConvert<QString>())
        return std::nullopt;
    return v->toString();
}

// A stored value that is no Boolean (or no number) reads as if it were absent.
bool Preferences::boolean(const QString& key) const
{
    if (const auto v = value(key))
        if (const auto parsed = ConfFormat::parseBoolean(*v))
            return *parsed;
    QMutexLocker locker(&lock_);
    return ConfFormat::parseBoolean(defaults_.value(key)).value_or(false);
}

qint64 Preferences::integer(const QString& key) const
{
    if (const auto v = value(key)) {
        bool ok = false;
        const qint64 number =
            v->typeId() == QMetaType::QString ? v->toString().trimmed().toLongLong(&ok) : v->toLongLong(&ok);
        if (ok)
            return number;
    }
    QMutexLocker locker(&lock_);
    return defaults_.value(key).toLongLong();
}

std::optional<QByteArray> Preferences::data(const QString& key) const
{
    const auto v = value(key);
    if (!v)
        return std::nullopt;
    return v->toByteArray();
}

void Preferences::write(const QString& key, const QVariant& value)
{
    {
        QMutexLocker locker(&lock_);
        // A file too large to read would be written over with only what this process knows.
        if (const qint64 size = stampOf(settings_.fileName()).size; size > ConfFormat::largestFile) {
            FileLog::log(QStringLiteral("settings file too large (%1 bytes), not changed: ").arg(size) +
                         QString(key).replace(u'\n', u' ').replace(u'\r', u' ') +
                         QStringLiteral(" not saved"));
            return;
        }
        // The file holds the business profile and FAQ, and may hold the key.
        if (!QFileInfo::exists(settings_.fileName()))
            PrivateFiles::createFile(settings_.fileName());
        if (value.isValid())
            settings_.setValue(key, value);
        else
            settings_.remove(key);
        settings_.sync(); // write through: the next run and other processes see it at once
        loaded_ = stampOf(settings_.fileName());
    }
    Q_EMIT changed(key);
}

void Preferences::setString(const QString& key, const QString& value)
{
    write(key, value);
}
void Preferences::setBool(const QString& key, bool value)
{
    write(key, value);
}
void Preferences::setInteger(const QString& key, qint64 value)
{
    write(key, value);
}
void Preferences::setData(const QString& key, const QByteArray& value)
{
    write(key, value);
}
void Preferences::remove(const QString& key)
{
    write(key, QVariant());
}

// ---- AppSettings ------------------------------------------------------------------------------

namespace {

QMutex& sharedLock()
{
    static QMutex lock;
    return lock;
}

std::unique_ptr<AppSettings>& sharedInstance()
{
    static std::unique_ptr<AppSettings> instance;
    return instance;
}

std::function<QString()>& keySource()
{
    static std::function<QString()> source;
    return source;
}

std::function<QString()>& serverKeySource()
{
    static std::function<QString()> source;
    return source;
}

// What an installed source says, when it says a key; read outside the lock (the source may wait
// for the keyring's first answer).
QString keyFrom(const std::function<QString()>& installed)
{
    std::function<QString()> source;
    {
        QMutexLocker locker(&sharedLock());
        source = installed;
    }
    return source ? source() : QString();
}

QVariantMap registeredDefaults()
{
    QVariantMap defaults;
    for (const Pref::TextKey* key : Pref::textDefaults)
        defaults.insert(key->id(), QString::fromLatin1(key->fallback));
    for (const Pref::IntKey* key : Pref::integers)
        defaults.insert(key->id(), key->fallback);
    for (const Pref::BoolKey* key : Pref::booleans)
        defaults.insert(key->id(), key->fallback);
    return defaults;
}

// Only spaces and tabs count as blank for the FAQ filter; line breaks do not.
bool isBlank(const QString& text)
{
    for (QChar c : text)
        if (c != u' ' && c != u'\t')
            return false;
    return true;
}

} // namespace

AppSettings::AppSettings(const QString& file) : d_(std::make_unique<Preferences>(file))
{
    d_->registerDefaults(registeredDefaults());
}

QString AppSettings::defaultFile()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/Scrivlo/Scrivlo.conf");
}

AppSettings& AppSettings::shared()
{
    QMutexLocker locker(&sharedLock());
    auto& instance = sharedInstance();
    if (!instance)
        instance.reset(new AppSettings(defaultFile()));
    return *instance;
}

void AppSettings::useFileForTesting(const QString& file)
{
    QMutexLocker locker(&sharedLock());
    sharedInstance().reset(new AppSettings(file.isEmpty() ? defaultFile() : file));
}

void AppSettings::setKeySource(std::function<QString()> source)
{
    QMutexLocker locker(&sharedLock());
    keySource() = std::move(source);
}

QString AppSettings::apiKey() const
{
    if (QString key = keyFrom(keySource()); !key.isEmpty())
        return key;
    if (auto stored = d_->string(Pref::openRouterAPIKey.id()); stored && !stored->isEmpty())
        return *stored;
    return qEnvironmentVariable("OPENROUTER_API_KEY");
}

void AppSettings::setServerKeySource(std::function<QString()> source)
{
    QMutexLocker locker(&sharedLock());
    serverKeySource() = std::move(source);
}

QString AppSettings::serverKey() const
{
    if (QString key = keyFrom(serverKeySource()); !key.isEmpty())
        return key;
    return d_->string(Pref::serverAPIKey.id()).value_or(QString());
}

QList<FAQEntry> AppSettings::faqEntries() const
{
    const auto stored = d_->data(Pref::faqEntries.id());
    if (!stored)
        return {};
    return decodeFaqEntries(*stored).value_or(QList<FAQEntry>{});
}

void AppSettings::setFaqEntries(const QList<FAQEntry>& entries)
{
    d_->setData(Pref::faqEntries.id(), encodeFaqEntries(entries));
}

QString AppSettings::knowledgeText() const
{
    QStringList formatted;
    for (const FAQEntry& entry : faqEntries())
        if (!isBlank(entry.question) || !isBlank(entry.answer))
            formatted << QStringLiteral("Q: ") + entry.question + QStringLiteral("\nA: ") + entry.answer;
    if (formatted.isEmpty())
        return d_->get(Pref::faqKnowledge);
    return formatted.join(QStringLiteral("\n\n"));
}

// ---- FAQ JSON ---------------------------------------------------------------------------------

QByteArray encodeFaqEntries(const QList<FAQEntry>& entries)
{
    QJsonArray array;
    for (const FAQEntry& entry : entries)
        array.append(QJsonObject{
            {QStringLiteral("id"), entry.id.toString(QUuid::WithoutBraces).toUpper()},
            {QStringLiteral("question"), entry.question},
            {QStringLiteral("answer"), entry.answer},
        });
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<FAQEntry>> decodeFaqEntries(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;

    QList<FAQEntry> entries;
    for (const QJsonValue& element : doc.array()) {
        const QJsonObject object = element.toObject();
        const QJsonValue id = object.value(QStringLiteral("id"));
        const QJsonValue question = object.value(QStringLiteral("question"));
        const QJsonValue answer = object.value(QStringLiteral("answer"));
        if (!element.isObject() || !id.isString() || !question.isString() || !answer.isString())
            return std::nullopt;
        const QUuid uuid = QUuid::fromString(id.toString());
        if (uuid.isNull() && id.toString() != QStringLiteral("00000000-0000-0000-0000-000000000000"))
            return std::nullopt;
        entries.append(FAQEntry{uuid, question.toString(), answer.toString()});
    }
    return entries;
}
