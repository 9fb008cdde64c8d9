#include "monitor/Screening.h"

#include "core/Graphemes.h"

namespace {

constexpr qsizetype longestReply = 1200;
constexpr qsizetype shortestRatioDraft = 40;
constexpr qsizetype largestRatio = 3;

bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Upper-cased, with punctuation and blanks (not line breaks) cut off both ends.
QString skipForm(const QString& text)
{
    const QString upper = text.toUpper();
    qsizetype begin = 0;
    qsizetype end = upper.size();
    auto cut = [&](QChar c) { return c.isPunct() || isBlank(c); };
    while (begin < end && cut(upper[begin]))
        ++begin;
    while (end > begin && cut(upper[end - 1]))
        --end;
    return upper.mid(begin, end - begin);
}

QString withoutPromptTags(QString text)
{
    for (const char* tag : {"<draft>", "</draft>", "<conversation>", "</conversation>"})
        text.remove(QLatin1String(tag));
    return text.trimmed();
}

} // namespace

Screened screen(SuggestionKind kind, const QString& source, const QString& rawFinal)
{
    Screened result;
    result.text = withoutPromptTags(rawFinal);
    const qsizetype length = Graphemes::count(result.text);
    if (kind == SuggestionKind::reply) {
        if (length > longestReply) {
            result.verdict = Screened::Verdict::rejected;
            result.reason =
                QStringLiteral("reply too long (") + QString::number(length) + QStringLiteral(" chars)");
        } else if (skipForm(result.text) == QStringLiteral("SKIP")) {
            result.verdict = Screened::Verdict::skip;
        }
        return result;
    }
    const qsizetype sourceLength = Graphemes::count(source); // as sent, untrimmed
    if (sourceLength >= shortestRatioDraft && length > largestRatio * sourceLength) {
        result.verdict = Screened::Verdict::rejected;
        result.reason = QString::number(length) + QStringLiteral(" chars for a ") +
                        QString::number(sourceLength) +
                        QStringLiteral("-char draft (answered instead of rewriting)");
    }
    return result;
}
