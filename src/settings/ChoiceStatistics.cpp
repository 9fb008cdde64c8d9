#include "settings/ChoiceStatistics.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace ChoiceStatistics {

namespace {

// RFC 3339 in UTC as written, also with fractional seconds or an offset (a hand edit may add them).
const QRegularExpression stampPattern(
    QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d+)?(Z|[+-]\\d\\d:\\d\\d)$"));
const QRegularExpression recordStart(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[^,\"]*,"));
const QRegularExpression secondsPattern(QStringLiteral("^\\d+(\\.\\d+)?$"));

bool quotesOpen(const QString& text)
{
    return text.count(u'"') % 2 != 0;
}

// Splits at `separator` where it stands outside quotes; the pieces keep their quotes.
QStringList splitOutsideQuotes(const QString& text, QChar separator)
{
    QStringList pieces;
    QString piece;
    bool quoted = false;
    for (QChar c : text) {
        if (c == u'"')
            quoted = !quoted;
        if (c == separator && !quoted) {
            pieces.append(piece);
            piece.clear();
        } else {
            piece.append(c);
        }
    }
    pieces.append(piece);
    return pieces;
}

// The writer quotes a piece CSV-style when it holds a separator; a quote anywhere else is broken.
std::optional<QString> unquoted(const QString& piece)
{
    if (!piece.startsWith(u'"'))
        return piece.contains(u'"') ? std::nullopt : std::optional<QString>(piece);
    if (piece.size() < 2 || !piece.endsWith(u'"'))
        return std::nullopt;
    QString inner = piece.mid(1, piece.size() - 2);
    if (inner.remove(QStringLiteral("\"\"")).contains(u'"'))
        return std::nullopt;
    return piece.mid(1, piece.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
}

std::optional<QString> modelId(const QString& piece)
{
    const std::optional<QString> id = unquoted(piece);
    return id && !id->isEmpty() ? id : std::nullopt;
}

// Seconds as "%.2f" writes them (any plain decimal is taken); empty is a model that never completed.
bool readSeconds(const QString& text, std::optional<double>& seconds)
{
    if (text.isEmpty()) {
        seconds.reset();
        return true;
    }
    if (!secondsPattern.match(text).hasMatch())
        return false;
    seconds = text.toDouble();
    return true;
}

std::optional<Choice> readRecord(const QString& record)
{
    const QStringList fields = splitOutsideQuotes(record, u',');
    // A line without the fourth field (trimmed by hand, or an older writer) has no competitors.
    if (fields.size() != 4 && fields.size() != 3)
        return std::nullopt;
    Choice choice;
    if (!stampPattern.match(fields[0]).hasMatch())
        return std::nullopt;
    choice.stamp = QDateTime::fromString(fields[0], Qt::ISODateWithMs).toUTC();
    const std::optional<QString> chosen = modelId(fields[1]);
    if (!choice.stamp.isValid() || !chosen || !readSeconds(fields[2], choice.chosenSeconds))
        return std::nullopt;
    choice.chosen = *chosen;
    const std::optional<QString> others = fields.size() == 4 ? unquoted(fields[3]) : QString();
    if (!others)
        return std::nullopt;
    if (others->isEmpty())
        return choice;
    QStringList seen{choice.chosen};
    for (const QString& entry : splitOutsideQuotes(*others, u';')) {
        const QStringList parts = splitOutsideQuotes(entry, u'=');
        const std::optional<QString> model = parts.size() == 2 ? modelId(parts[0]) : std::nullopt;
        std::optional<double> seconds;
        if (!model || seen.contains(*model) || !readSeconds(parts[1], seconds))
            return std::nullopt;
        seen.append(*model);
        choice.competitors.append({*model, seconds});
    }
    return choice;
}

std::optional<double> median(QList<double> values)
{
    if (values.isEmpty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Most often taken when compared first; a share of few comparisons does not beat many cards taken.
bool ranksBefore(const ModelFigures& a, const ModelFigures& b)
{
    if (a.takenCompared != b.takenCompared)
        return a.takenCompared > b.takenCompared;
    const double shareA = a.share().value_or(-1), shareB = b.share().value_or(-1);
    if (shareA != shareB)
        return shareA > shareB;
    const double medianA = a.medianSeconds.value_or(qInf()), medianB = b.medianSeconds.value_or(qInf());
    if (medianA != medianB)
        return medianA < medianB;
    if (a.takenAlone != b.takenAlone)
        return a.takenAlone > b.takenAlone;
    return a.model < b.model;
}

} // namespace

Parsed parse(const QByteArray& bytes)
{
    QStringList lines = QString::fromUtf8(bytes).split(u'\n');
    for (QString& line : lines)
        if (line.endsWith(u'\r'))
            line.chop(1);
    Parsed parsed;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString record = lines[i];
        if (record.trimmed().isEmpty())
            continue;
        // An identifier may hold a quoted line break; a line that starts a new record never
        // continues an unclosed quote, so one broken quote costs one record, not the rest.
        while (quotesOpen(record) && i + 1 < lines.size() && !recordStart.match(lines[i + 1]).hasMatch())
            record += u'\n' + lines[++i];
        if (const std::optional<Choice> choice = readRecord(record))
            parsed.choices.append(*choice);
        else
            ++parsed.skipped;
    }
    return parsed;
}

Period summarise(const QList<Choice>& choices, const std::optional<QDateTime>& since)
{
    Period period;
    QHash<QString, ModelFigures> figures;
    QHash<QString, QList<double>> times;
    const auto count = [&](const QString& model, std::optional<double> seconds, bool compared, bool taken) {
        ModelFigures& f = figures[model];
        f.model = model;
        f.comparisons += compared;
        f.takenCompared += compared && taken;
        f.takenAlone += !compared && taken;
        if (seconds)
            times[model].append(*seconds);
        else
            ++f.neverCompleted;
    };
    for (const Choice& choice : choices) {
        if (since && choice.stamp < *since)
            continue;
        const bool compared = !choice.competitors.isEmpty();
        ++period.choices;
        period.comparisons += compared;
        count(choice.chosen, choice.chosenSeconds, compared, true);
        for (const auto& [model, seconds] : choice.competitors)
            count(model, seconds, true, false);
    }
    for (ModelFigures& f : figures) {
        f.timed = int(times.value(f.model).size());
        f.medianSeconds = median(times.value(f.model));
        period.models.append(f);
    }
    std::sort(period.models.begin(), period.models.end(), ranksBefore);
    if (period.comparisons > 0)
        period.winner = period.models.first().model;
    return period;
}

Summary summariseFile(const QString& fileName, const QDateTime& now)
{
    Summary summary;
    QFile file(fileName);
    if (!file.exists())
        return summary;
    if (!file.open(QIODevice::ReadOnly)) {
        summary.state = FileState::unreadable;
        summary.error = file.errorString();
        return summary;
    }
    const Parsed parsed = parse(file.readAll());
    summary.state = FileState::read;
    summary.skipped = parsed.skipped;
    const QDateTime utc = now.toUTC();
    summary.lastWeek = summarise(parsed.choices, utc.addSecs(-weekSeconds));
    summary.lastMonth = summarise(parsed.choices, utc.addSecs(-monthSeconds));
    summary.allTime = summarise(parsed.choices, std::nullopt);
    return summary;
}

QString skippedText(int skipped)
{
    if (skipped == 0)
        return QString();
    return (skipped == 1 ? QStringLiteral("1 line skipped")
                         : QStringLiteral("%1 lines skipped").arg(skipped)) +
           QStringLiteral(": not in the expected format");
}

} // namespace ChoiceStatistics
