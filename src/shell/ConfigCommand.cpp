// `scrivlo config`: every preference read and written by name, so nobody has to edit the file.
#include "shell/Commands.h"

#include "settings/AppSettings.h"
#include "settings/ConfFormat.h"

#include <cstdio>

namespace {

void printLine(FILE* stream, const QString& text)
{
    std::fprintf(stream, "%s\n", text.toUtf8().constData());
}

int usageError(const QString& message)
{
    printLine(stderr, QStringLiteral("scrivlo: ") + message);
    return 2;
}

QStringList keyNames()
{
    QStringList names;
    for (const PreferenceKey& key : preferenceKeys())
        names << key.name;
    return names;
}

const PreferenceKey* findKey(const QString& name)
{
    for (const PreferenceKey& key : preferenceKeys())
        if (key.name == name)
            return &key;
    return nullptr;
}

// The value as the program reads it: stored, else the default; absent when neither.
std::optional<QString> effectiveValue(const PreferenceKey& key)
{
    Preferences& d = AppSettings::shared().d();
    switch (key.type) {
    case PreferenceKey::Type::boolean:
        if (!d.contains(key.name) && !d.string(key.name))
            return std::nullopt;
        return d.boolean(key.name) ? QStringLiteral("true") : QStringLiteral("false");
    case PreferenceKey::Type::integer:
        if (!d.string(key.name))
            return std::nullopt;
        return QString::number(d.integer(key.name));
    case PreferenceKey::Type::faqList:
        if (auto bytes = d.data(key.name))
            return QString::fromUtf8(*bytes);
        return std::nullopt;
    case PreferenceKey::Type::text:
    case PreferenceKey::Type::tone:
        return d.string(key.name);
    }
    return std::nullopt;
}

int unknownKey(const QString& name)
{
    return usageError(QStringLiteral("unknown setting \"%1\"; known settings: %2").arg(name, keyNames().join(QStringLiteral(", "))));
}

int list()
{
    Preferences& d = AppSettings::shared().d();
    for (const PreferenceKey& key : preferenceKeys()) {
        const std::optional<QString> value = effectiveValue(key);
        QString line = key.name;
        if (!value)
            line += QStringLiteral(" (not set)");
        else if (key.name == QStringLiteral("openRouterAPIKey"))
            line += QStringLiteral(" (set; shown by get)");
        else
            line += u'=' + ConfFormat::encodeValue(*value) + (d.contains(key.name) ? QString() : QStringLiteral(" (default)"));
        printLine(stdout, line);
    }
    return 0;
}

int get(const QString& name)
{
    const PreferenceKey* key = findKey(name);
    if (!key)
        return unknownKey(name);
    const std::optional<QString> value = effectiveValue(*key);
    if (!value) {
        printLine(stderr, QStringLiteral("scrivlo: %1 is not set").arg(name));
        return 1;
    }
    printLine(stdout, *value);
    return 0;
}

int set(const QString& name, const QString& value)
{
    const PreferenceKey* key = findKey(name);
    if (!key)
        return unknownKey(name);
    Preferences& d = AppSettings::shared().d();
    switch (key->type) {
    case PreferenceKey::Type::text: d.setString(name, value); break;
    case PreferenceKey::Type::boolean: {
        const auto parsed = ConfFormat::parseBoolean(value);
        if (!parsed)
            return usageError(QStringLiteral("%1 takes true or false (also yes/no, on/off, 1/0), not \"%2\"").arg(name, value));
        d.setBool(name, *parsed);
        break;
    }
    case PreferenceKey::Type::integer: {
        bool ok = false;
        const qint64 number = value.trimmed().toLongLong(&ok);
        if (!ok || number < 0)
            return usageError(QStringLiteral("%1 takes a whole number of 0 or more, not \"%2\"").arg(name, value));
        d.setInteger(name, number);
        break;
    }
    case PreferenceKey::Type::tone: {
        if (!toneFromRawValue(value)) {
            QStringList accepted;
            for (Tone tone : allTones)
                accepted << u'"' + rawValue(tone) + u'"';
            return usageError(QStringLiteral("unknown tone \"%1\"; use one of %2").arg(value, accepted.join(QStringLiteral(", "))));
        }
        d.setString(name, value);
        break;
    }
    case PreferenceKey::Type::faqList: {
        const auto entries = decodeFaqEntries(value.toUtf8());
        if (!entries)
            return usageError(QStringLiteral("%1 takes a JSON array of {\"id\", \"question\", \"answer\"} objects").arg(name));
        AppSettings::shared().setFaqEntries(*entries);
        break;
    }
    }
    return 0;
}

} // namespace

namespace Commands {

int config(const QStringList& args)
{
    const QString action = args.value(0);
    if (action == QStringLiteral("list") && args.size() == 1)
        return list();
    if (action == QStringLiteral("get") && args.size() == 2)
        return get(args[1]);
    if (action == QStringLiteral("set") && args.size() == 3)
        return set(args[1], args[2]);
    if (action == QStringLiteral("unset") && args.size() == 2) {
        if (!findKey(args[1]))
            return unknownKey(args[1]);
        AppSettings::shared().d().remove(args[1]);
        return 0;
    }
    return usageError(QStringLiteral("use config list, config get KEY, config set KEY VALUE or config unset KEY"));
}

} // namespace Commands
