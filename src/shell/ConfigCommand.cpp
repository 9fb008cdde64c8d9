// `scrivlo config`: every preference read and written by name, so nobody has to edit the file.
#include "shell/Commands.h"

#include "core/AppSettings.h"
#include "core/ConfFormat.h"
#include "core/KeyCombination.h"
#include "core/Libexec.h"
#include "platform/secret/KeyringHelper.h"
#include "service/ModelService.h"

#include <QFile>

#include <cstdio>

#include <termios.h>
#include <unistd.h>

namespace {

void printLine(FILE* stream, const QString& text)
{
    std::fprintf(stream, "%s\n", text.toUtf8().constData());
}

// --in-settings-file: a service key goes into Scrivlo.conf, in clear text, instead of the keyring.
bool keyInSettingsFile = false;

// The settings whose value is kept in a keyring item, not in the file.
std::optional<KeyItem> keyringItem(const QString& name)
{
    if (name == Pref::openRouterAPIKey.id())
        return KeyItem::openRouter;
    if (name == Pref::serverAPIKey.id())
        return KeyItem::server;
    return std::nullopt;
}

KeyringHelper keyring(KeyItem item)
{
    return KeyringHelper(Libexec::path(QStringLiteral("scrivlo-keyring")), item);
}

int usageError(const QString& message)
{
    printLine(stderr, QStringLiteral("scrivlo: ") + message);
    return 2;
}

QStringList keyNames()
{
    QStringList names;
    for (const Pref::Key* key : Pref::all)
        names << key->id();
    return names;
}

const Pref::Key* findKey(const QString& name)
{
    for (const Pref::Key* key : Pref::all)
        if (key->id() == name)
            return key;
    return nullptr;
}

const Pref::IntKey& integerKey(const Pref::Key& key)
{
    for (const Pref::IntKey* integer : Pref::integers)
        if (integer == &key)
            return *integer;
    Q_UNREACHABLE();
}

// The value as the program reads it: stored, else the default; absent when neither.
std::optional<QString> effectiveValue(const Pref::Key& key)
{
    Preferences& d = AppSettings::shared().d();
    const QString name = key.id();
    switch (key.type) {
    case Pref::Type::boolean:
        if (!d.contains(name) && !d.string(name))
            return std::nullopt;
        return d.boolean(name) ? QStringLiteral("true") : QStringLiteral("false");
    case Pref::Type::integer:
        if (!d.string(name))
            return std::nullopt;
        return QString::number(d.integer(name));
    case Pref::Type::faqList:
        if (auto bytes = d.data(name))
            return QString::fromUtf8(*bytes);
        return std::nullopt;
    case Pref::Type::text:
    case Pref::Type::tone:
    case Pref::Type::service:
    case Pref::Type::serverUrl:
    case Pref::Type::shortcut:
        return d.string(name);
    }
    return std::nullopt;
}

// Keys whose value `config list` does not print.
bool isSecret(const QString& name)
{
    return keyringItem(name).has_value();
}

int unknownKey(const QString& name)
{
    return usageError(QStringLiteral("unknown setting \"%1\"; known settings: %2")
                          .arg(name, keyNames().join(QStringLiteral(", "))));
}

int list()
{
    Preferences& d = AppSettings::shared().d();
    for (const Pref::Key* key : Pref::all) {
        const std::optional<QString> value = effectiveValue(*key);
        QString line = key->id();
        if (!value)
            line += QStringLiteral(" (not set)");
        else if (isSecret(key->id()))
            line += QStringLiteral(" (set; shown by get)");
        else
            line += u'=' + ConfFormat::encodeValue(*value) +
                    (d.contains(key->id()) ? QString() : QStringLiteral(" (default)"));
        printLine(stdout, line);
    }
    return 0;
}

// Where the settings window keeps the key; the copy of an older key in the file goes, since the
// keyring's wins anyway.
int storeKeyInKeyring(const QString& name, KeyItem item, const QString& value)
{
    QString error;
    if (!keyring(item).writeKey(value, &error)) {
        printLine(stderr, QStringLiteral("scrivlo: cannot store the key in the desktop keyring: %1\n"
                                         "Nothing was written. `scrivlo config set --in-settings-file "
                                         "%2` writes it into %3 instead, in clear text.")
                              .arg(error, name, AppSettings::defaultFile()));
        return 1;
    }
    printLine(stderr, QStringLiteral("scrivlo: the key is stored in the desktop keyring"));
    if (AppSettings::shared().d().contains(name)) {
        AppSettings::shared().d().remove(name);
        printLine(stderr,
                  QStringLiteral("scrivlo: the older key in %1 was removed").arg(AppSettings::defaultFile()));
    }
    return 0;
}

int get(const QString& name)
{
    const Pref::Key* key = findKey(name);
    if (!key)
        return unknownKey(name);
    if (const auto item = keyringItem(name)) {
        const Keyring::Read stored = keyring(*item).readKey();
        if (stored.available && !stored.key.isEmpty()) {
            printLine(stdout, stored.key);
            return 0;
        }
    }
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
    const Pref::Key* key = findKey(name);
    if (!key)
        return unknownKey(name);
    Preferences& d = AppSettings::shared().d();
    switch (key->type) {
    case Pref::Type::text:
        if (const auto item = keyringItem(name); item && !keyInSettingsFile)
            return storeKeyInKeyring(name, *item, value);
        d.setString(name, value);
        break;
    case Pref::Type::boolean: {
        const auto parsed = ConfFormat::parseBoolean(value);
        if (!parsed)
            return usageError(QStringLiteral("%1 takes true or false (also yes/no, on/off, 1/0), not \"%2\"")
                                  .arg(name, value));
        d.setBool(name, *parsed);
        break;
    }
    case Pref::Type::integer: {
        const Pref::IntKey& range = integerKey(*key);
        bool ok = false;
        const qint64 number = value.trimmed().toLongLong(&ok);
        if (!ok || number < range.min || number > range.max)
            return usageError(QStringLiteral("%1 takes a whole number from %2 to %3, not \"%4\"")
                                  .arg(name, QString::number(range.min), QString::number(range.max), value));
        d.setInteger(name, number);
        break;
    }
    case Pref::Type::tone: {
        if (!toneFromRawValue(value)) {
            return usageError(
                QStringLiteral("unknown tone \"%1\"; use one of %2").arg(value, quotedToneNames()));
        }
        d.setString(name, value);
        break;
    }
    case Pref::Type::service:
        if (value != QLatin1String(ModelServices::openRouterId) &&
            value != QLatin1String(ModelServices::compatibleId))
            return usageError(QStringLiteral("%1 is \"%2\" or \"%3\", not \"%4\"")
                                  .arg(name, QLatin1String(ModelServices::openRouterId),
                                       QLatin1String(ModelServices::compatibleId), value));
        d.setString(name, value);
        break;
    case Pref::Type::serverUrl:
        if (const auto problem = ModelServices::serverAddressProblem(value))
            return usageError(*problem);
        d.setString(name, ModelServices::normalizedServerUrl(value));
        break;
    case Pref::Type::shortcut: {
        // Empty switches the shortcut off.
        QString written;
        if (!value.trimmed().isEmpty()) {
            const KeyCombination::Parsed parsed = KeyCombination::parse(value);
            if (!parsed.combination)
                return usageError(QStringLiteral("%1: %2").arg(name, parsed.problem));
            written = parsed.combination->text();
        }
        d.setString(name, written);
        break;
    }
    case Pref::Type::faqList: {
        const auto entries = decodeFaqEntries(value.toUtf8());
        if (!entries)
            return usageError(
                QStringLiteral("%1 takes a JSON array of {\"id\", \"question\", \"answer\"} objects")
                    .arg(name));
        AppSettings::shared().setFaqEntries(*entries);
        break;
    }
    }
    return 0;
}

// A value from standard input, without the line break that ends it. On a terminal it is one line,
// asked for on standard error, and the service key is not echoed.
std::optional<QString> valueFromInput(const QString& name)
{
    const bool terminal = ::isatty(STDIN_FILENO);
    termios saved{};
    const bool hidden = terminal && isSecret(name) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        const QString prompt = name == Pref::openRouterAPIKey.id() ? QStringLiteral("OpenRouter API key")
                               : name == Pref::serverAPIKey.id()   ? QStringLiteral("Server API key")
                                                                   : name;
        std::fprintf(stderr, "%s: ", qPrintable(prompt));
        std::fflush(stderr);
    }
    if (hidden) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    QFile in;
    QByteArray bytes;
    if (in.open(stdin, QIODevice::ReadOnly))
        bytes = terminal ? in.readLine() : in.readAll();
    if (hidden) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    if (bytes.endsWith('\n'))
        bytes.chop(bytes.endsWith("\r\n") ? 2 : 1);
    if (bytes.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

// `config set KEY` without a value reads it from standard input: a key typed on the command line
// stays in the shell's history and shows in the process list while the command runs.
int setFromInput(const QString& name)
{
    if (!findKey(name))
        return unknownKey(name);
    const std::optional<QString> value = valueFromInput(name);
    if (!value)
        return usageError(
            QStringLiteral("no value for %1 on standard input (config unset %1 removes it)").arg(name));
    return set(name, *value);
}

} // namespace

namespace Commands {

int config(const QCommandLineParser& parsed)
{
    QStringList args = parsed.positionalArguments();
    keyInSettingsFile =
        args.value(0) == QStringLiteral("set") && args.value(1) == QStringLiteral("--in-settings-file");
    if (keyInSettingsFile) {
        args.removeAt(1);
        if (!isSecret(args.value(1)))
            return usageError(
                QStringLiteral("--in-settings-file is for openRouterAPIKey and serverAPIKey only"));
    }
    const QString action = args.value(0);
    if (action == QStringLiteral("list") && args.size() == 1)
        return list();
    if (action == QStringLiteral("get") && args.size() == 2)
        return get(args[1]);
    if (action == QStringLiteral("set") && args.size() == 2)
        return setFromInput(args[1]);
    if (action == QStringLiteral("set") && args.size() == 3) {
        if (isSecret(args[1]))
            printLine(stderr,
                      QStringLiteral("scrivlo: warning: a key on the command line stays in the shell's "
                                     "history; `scrivlo config set %1` reads it from standard input")
                          .arg(args[1]));
        return set(args[1], args[2]);
    }
    if (action == QStringLiteral("unset") && args.size() == 2) {
        if (!findKey(args[1]))
            return unknownKey(args[1]);
        AppSettings::shared().d().remove(args[1]);
        QString error;
        if (const auto item = keyringItem(args[1]); item && !keyring(*item).writeKey(QString(), &error))
            printLine(stderr, QStringLiteral("scrivlo: the desktop keyring: ") + error);
        return 0;
    }
    return usageError(
        QStringLiteral("use config list, config get KEY, config set KEY [VALUE] (without VALUE it is read "
                       "from standard input; a service key goes to the desktop keyring, or with "
                       "--in-settings-file into the settings file) or config unset KEY"));
}

} // namespace Commands
