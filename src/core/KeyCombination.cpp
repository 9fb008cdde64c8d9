#include "core/KeyCombination.h"

#include <QStringList>

namespace {

struct ModifierName {
    const char* name;
    KeyCombination::Modifier bit;
};

// The first name of each is the written one.
constexpr ModifierName modifierNames[] = {
    {"Ctrl", KeyCombination::control}, {"Control", KeyCombination::control}, {"Alt", KeyCombination::alt},
    {"Shift", KeyCombination::shift},  {"Super", KeyCombination::super},     {"Meta", KeyCombination::super},
};
constexpr KeyCombination::Modifier writtenOrder[] = {KeyCombination::control, KeyCombination::alt,
                                                     KeyCombination::shift, KeyCombination::super};

std::optional<KeyCombination::Modifier> modifierOf(const QString& word)
{
    for (const ModifierName& m : modifierNames)
        if (word.compare(QLatin1String(m.name), Qt::CaseInsensitive) == 0)
            return m.bit;
    return std::nullopt;
}

QString writtenName(KeyCombination::Modifier bit)
{
    for (const ModifierName& m : modifierNames)
        if (m.bit == bit)
            return QString::fromLatin1(m.name);
    return {};
}

// The key's written form, or empty when it is no key a shortcut may use.
QString keyOf(const QString& word)
{
    if (word.size() == 1 && word[0].unicode() < 128 && word[0].isLetterOrNumber())
        return word.toUpper();
    if (word.compare(QLatin1String("Space"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Space");
    if (word.size() >= 2 && word[0].toUpper() == u'F') {
        bool ok = false;
        const int number = word.mid(1).toInt(&ok);
        if (ok && number >= 1 && number <= 24 && word.mid(1) == QString::number(number))
            return QStringLiteral("F%1").arg(number);
    }
    return {};
}

} // namespace

QString KeyCombination::text() const
{
    QStringList parts;
    for (Modifier bit : writtenOrder)
        if (modifiers & bit)
            parts << writtenName(bit);
    parts << key;
    return parts.join(u'+');
}

KeyCombination::Parsed KeyCombination::parse(const QString& text)
{
    const QStringList words = text.trimmed().split(u'+');
    KeyCombination combination;
    for (qsizetype i = 0; i + 1 < words.size(); ++i) {
        const std::optional<Modifier> bit = modifierOf(words[i].trimmed());
        if (!bit)
            return {std::nullopt, QStringLiteral("\"%1\" is no modifier (use Ctrl, Alt, Shift or Super)")
                                      .arg(words[i].trimmed())};
        combination.modifiers |= *bit;
    }
    combination.key = keyOf(words.last().trimmed());
    if (combination.key.isEmpty())
        return {std::nullopt,
                QStringLiteral("\"%1\" is no key a shortcut can use (a letter, a digit, Space or F1 to F24)")
                    .arg(words.last().trimmed())};
    // Typing a letter, a digit or a space (Shift or not) must stay with the focused field.
    const bool typingKey = !combination.key.startsWith(u'F') || combination.key.size() == 1;
    if (typingKey && !(combination.modifiers & (control | alt | super)))
        return {std::nullopt, QStringLiteral("\"%1\" is typing; add Ctrl, Alt or Super").arg(text.trimmed())};
    return {combination, QString()};
}
