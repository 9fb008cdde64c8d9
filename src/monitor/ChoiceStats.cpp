#include "monitor/ChoiceStats.h"

#include "core/FileLog.h"
#include "core/PrivateFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <memory>

namespace {

std::unique_ptr<ChoiceStats>& instance()
{
    static std::unique_ptr<ChoiceStats> stats;
    return stats;
}

QString& testFolder()
{
    static QString folder;
    return folder;
}

QString defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Scrivlo");
}

QString seconds(std::optional<double> value)
{
    return value ? QString::asprintf("%.2f", *value) : QString();
}

// The line format has no quoting of its own; an identifier that holds one of its separators (or a
// quote or a line break) is quoted CSV-style so the line still splits into its four fields.
QString quotedIfNeeded(const QString& text, const QString& specials)
{
    const bool needs = std::any_of(text.begin(), text.end(), [&](QChar c) { return specials.contains(c); });
    if (!needs)
        return text;
    QString inner = text;
    inner.replace(u'"', QStringLiteral("\"\""));
    return u'"' + inner + u'"';
}

QString identifier(const QString& model)
{
    return quotedIfNeeded(model, QStringLiteral(",;=\"\r\n"));
}

} // namespace

ChoiceStats& ChoiceStats::shared()
{
    auto& stats = instance();
    if (!stats)
        stats.reset(new ChoiceStats(testFolder().isEmpty() ? defaultFolder() : testFolder()));
    return *stats;
}

void ChoiceStats::useFolderForTesting(const QString& folder)
{
    testFolder() = folder;
    instance().reset();
}

ChoiceStats::ChoiceStats(const QString& folder)
{
    PrivateFiles::makeFolder(folder); // failure shows up as a lost line later
    fileName_ = folder + QStringLiteral("/choices.csv");
}

QByteArray ChoiceStats::line(const QDateTime& stamp, const QString& chosenModel,
                             std::optional<double> chosenElapsed, const QList<Competitor>& competitors)
{
    QStringList entries;
    for (const Competitor& competitor : competitors)
        entries.append(identifier(competitor.model) + u'=' + seconds(competitor.elapsed));
    // Field 4 holds its own separators; it is quoted as a whole when a quoted identifier put a
    // comma, a quote or a line break into it.
    const QString others = quotedIfNeeded(entries.join(u';'), QStringLiteral(",\"\r\n"));
    const QString text = stamp.toUTC().toString(Qt::ISODate) + u',' + identifier(chosenModel) + u',' +
                         seconds(chosenElapsed) + u',' + others + u'\n';
    return text.toUtf8();
}

void ChoiceStats::record(const QString& chosenModel, std::optional<double> chosenElapsed,
                         const QList<Competitor>& competitors)
{
    const QByteArray bytes = line(QDateTime::currentDateTimeUtc(), chosenModel, chosenElapsed, competitors);
    QFile file(fileName_);
    if (PrivateFiles::createFile(fileName_) && file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write(bytes);
        file.close();
    }
    FileLog::log(QStringLiteral("choice recorded: ") + FileLog::oneLine(chosenModel));
}
