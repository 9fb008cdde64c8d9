#include "core/ConfFormat.h"

#include "core/FileLog.h"

#include <QFileDevice>
#include <QIODevice>
#include <QMap>
#include <QStringList>

namespace ConfFormat {

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

QStringView trimmedBlanks(QStringView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

int hexValue(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - '0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - 'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - 'A' + 10;
    return -1;
}

// Backslash escapes; an unknown one stays as typed, backslash included (a Windows-style path).
QString unescaped(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const QChar next = text[++i];
        switch (next.unicode()) {
        case 'a':
            out += u'\a';
            break;
        case 'b':
            out += u'\b';
            break;
        case 'f':
            out += u'\f';
            break;
        case 'n':
            out += u'\n';
            break;
        case 'r':
            out += u'\r';
            break;
        case 't':
            out += u'\t';
            break;
        case 'v':
            out += u'\v';
            break;
        case '\\':
        case '"':
        case '\'':
        case '?':
        case ';':
        case ',':
        case '=':
            out += next;
            break;
        case 'x': {
            char32_t code = 0;
            qsizetype digits = 0;
            while (i + 1 < text.size() && digits < 4 && hexValue(text[i + 1]) >= 0) {
                code = code * 16 + char32_t(hexValue(text[++i]));
                ++digits;
            }
            if (digits == 0)
                out += QStringLiteral("\\x");
            else
                out += QChar(char16_t(code));
            break;
        }
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7': {
            char16_t code = char16_t(next.unicode() - '0');
            for (int digits = 1;
                 digits < 3 && i + 1 < text.size() && text[i + 1] >= u'0' && text[i + 1] <= u'7'; ++digits)
                code = char16_t(code * 8 + (text[++i].unicode() - '0'));
            out += QChar(code);
            break;
        }
        default:
            out += u'\\';
            out += next;
        }
    }
    return out;
}

// `"…"` with no unescaped quote inside: one quoted string.
bool isOneQuotedString(QStringView text)
{
    if (text.size() < 2 || text.front() != u'"' || text.back() != u'"')
        return false;
    for (qsizetype i = 1; i < text.size() - 1; ++i) {
        if (text[i] == u'\\')
            ++i;
        else if (text[i] == u'"')
            return false;
    }
    // The closing quote must not be escaped itself.
    qsizetype backslashes = 0;
    for (qsizetype i = text.size() - 2; i >= 1 && text[i] == u'\\'; --i)
        ++backslashes;
    return backslashes % 2 == 0;
}

// A surrogate that is no half of a pair: no UTF-8 holds it, so only an escape writes it.
bool isLoneSurrogate(const QString& text, qsizetype at)
{
    const QChar c = text[at];
    if (c.isHighSurrogate())
        return at + 1 >= text.size() || !text[at + 1].isLowSurrogate();
    if (c.isLowSurrogate())
        return at == 0 || !text[at - 1].isHighSurrogate();
    return false;
}

QString escapedString(const QString& text)
{
    QString out;
    bool needsQuotes = false;
    bool escapeNextIfHex = false;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text[at];
        const char16_t u = c.unicode();
        if (u == ';' || u == ',' || u == '=' || u == '"')
            needsQuotes = true;
        if (escapeNextIfHex && hexValue(c) >= 0) {
            out += QStringLiteral("\\x") + QString::number(u, 16);
            continue;
        }
        escapeNextIfHex = false;
        switch (u) {
        case '\a':
            out += QStringLiteral("\\a");
            break;
        case '\b':
            out += QStringLiteral("\\b");
            break;
        case '\f':
            out += QStringLiteral("\\f");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        case '\v':
            out += QStringLiteral("\\v");
            break;
        case '"':
        case '\\':
            out += u'\\';
            out += c;
            break;
        default:
            if (u < 0x20 || u == 0x7f || isLoneSurrogate(text, at)) {
                out += QStringLiteral("\\x") + QString::number(u, 16);
                escapeNextIfHex = true;
            } else {
                out += c;
            }
        }
    }
    if (needsQuotes || (!text.isEmpty() && (isBlank(text.front()) || isBlank(text.back()))))
        return u'"' + out + u'"';
    return out;
}

// Keys as Qt writes them: letters, digits and `-_.` stand; the rest is %XX or %UXXXX.
QString escapedKey(const QString& key)
{
    QString out;
    for (const QChar c : key) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
            u == '_' || u == '.')
            out += c;
        else if (u == '/')
            out += u'\\';
        else if (u < 256)
            out += QStringLiteral("%%1").arg(u, 2, 16, QLatin1Char('0')).toUpper();
        else
            out += QStringLiteral("%U%1").arg(u, 4, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

QString unescapedKey(QStringView key)
{
    QString out;
    for (qsizetype i = 0; i < key.size(); ++i) {
        const QChar c = key[i];
        if (c == u'\\') {
            out += u'/';
        } else if (c == u'%' && i + 5 < key.size() && key[i + 1] == u'U') {
            bool ok = false;
            const uint code = key.sliced(i + 2, 4).toUInt(&ok, 16);
            if (ok) {
                out += QChar(char16_t(code));
                i += 5;
            } else {
                out += c;
            }
        } else if (c == u'%' && i + 2 < key.size()) {
            bool ok = false;
            const uint code = key.sliced(i + 1, 2).toUInt(&ok, 16);
            if (ok) {
                out += QChar(char16_t(code));
                i += 2;
            } else {
                out += c;
            }
        } else {
            out += c;
        }
    }
    return out;
}

// A key as QSettings itself names it: no slash at either end, none doubled. Without this `/NAME`
// read from the file would stand beside `NAME` and be written back as it, replacing it.
QString normalizedKey(const QString& key)
{
    return key.split(u'/', Qt::SkipEmptyParts).join(u'/');
}

} // namespace

bool read(QIODevice& device, QSettings::SettingsMap& map)
{
    if (device.size() > largestFile) {
        // One line, whatever the file's name holds.
        const auto file = qobject_cast<QFileDevice*>(&device);
        FileLog::log(
            QStringLiteral("settings file not read: %1 bytes, more than %2: ")
                .arg(device.size())
                .arg(largestFile) +
            (file ? QString(file->fileName()).replace(u'\n', u' ').replace(u'\r', u' ') : QString()));
        return false;
    }
    const QString text = QString::fromUtf8(device.readAll());
    QString section;
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QStringView trimmed = trimmedBlanks(line);
        if (trimmed.isEmpty() || trimmed.startsWith(u';') || trimmed.startsWith(u'#'))
            continue;
        if (trimmed.startsWith(u'[') && trimmed.endsWith(u']')) {
            const QStringView name = trimmedBlanks(trimmed.sliced(1, trimmed.size() - 2));
            // Qt writes a group named General as %General.
            section = name == u"%General" ? QStringLiteral("General") : unescapedKey(name);
            if (name.compare(QStringLiteral("General"), Qt::CaseInsensitive) == 0)
                section.clear();
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            continue;
        const QString key = normalizedKey(section + u'/' + unescapedKey(trimmedBlanks(line.first(equals))));
        if (key.isEmpty())
            continue;
        map.insert(key, decodeValue(line.sliced(equals + 1)));
    }
    return true;
}

bool write(QIODevice& device, const QSettings::SettingsMap& map)
{
    // Top-level keys go in [General], as Qt puts them; a group of that name in any letter case has
    // its first letter escaped, so it reads back as itself.
    QMap<QString, QStringList> sections;
    for (auto it = map.begin(); it != map.end(); ++it) {
        const qsizetype slash = it.key().indexOf(u'/');
        const QString group = slash < 0 ? QString() : it.key().first(slash);
        const QString section =
            slash < 0 ? QStringLiteral("General")
            : group.compare(QStringLiteral("General"), Qt::CaseInsensitive) == 0
                ? QStringLiteral("%%1").arg(group.front().unicode(), 2, 16, QLatin1Char('0')).toUpper() +
                      group.sliced(1)
                : escapedKey(group);
        const QString key = slash < 0 ? it.key() : it.key().sliced(slash + 1);
        sections[section].append(escapedKey(key) + u'=' + encodeValue(it.value()));
    }
    QString text;
    const auto writeSection = [&](const QString& name) {
        if (!text.isEmpty())
            text += u'\n';
        text += u'[' + name + QStringLiteral("]\n") + sections.value(name).join(u'\n') + u'\n';
    };
    if (sections.contains(QStringLiteral("General")))
        writeSection(QStringLiteral("General"));
    for (auto it = sections.begin(); it != sections.end(); ++it)
        if (it.key() != QStringLiteral("General"))
            writeSection(it.key());
    return device.write(text.toUtf8()) >= 0;
}

QVariant decodeValue(QStringView raw)
{
    const QStringView value = trimmedBlanks(raw);
    const QString text =
        isOneQuotedString(value) ? unescaped(value.sliced(1, value.size() - 2)) : unescaped(value);
    if (text.startsWith(QStringLiteral("@@")))
        return text.sliced(1);
    if (text.startsWith(QStringLiteral("@ByteArray(")) && text.endsWith(u')'))
        return QVariant(QStringView(text).sliced(11, text.size() - 12).toLatin1());
    if (text == QStringLiteral("@Invalid()"))
        return QVariant();
    return text;
}

QString encodeValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray:
        return escapedString(QStringLiteral("@ByteArray(") + QString::fromLatin1(value.toByteArray()) + u')');
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        break;
    }
    QString text = value.toString();
    if (text.startsWith(u'@'))
        text.prepend(u'@');
    return escapedString(text);
}

std::optional<bool> parseBoolean(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong)
        return value.toLongLong() != 0;
    const QString text = value.toString().trimmed().toLower();
    if (text == u"true" || text == u"yes" || text == u"on" || text == u"1")
        return true;
    if (text == u"false" || text == u"no" || text == u"off" || text == u"0")
        return false;
    return std::nullopt;
}

QSettings::Format format()
{
    static const QSettings::Format registered =
        QSettings::registerFormat(QStringLiteral("conf"), read, write);
    return registered;
}

} // namespace ConfFormat
