#include "monitor/ModelChoice.h"

#include "core/AppSettings.h"
#include "core/FileLog.h"
#include "core/Graphemes.h"

#include <QStringList>

namespace {

QString trimmedOfBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

QString prettyModelName(const QString& id)
{
    const QStringList path = id.split(u'/', Qt::SkipEmptyParts);
    const QString name = path.isEmpty() ? id : path.last();
    QStringList words;
    for (const QString& piece : name.split(u'-', Qt::SkipEmptyParts)) {
        const QString first = Graphemes::prefix(piece, 1);
        words.append(first.toUpper() + piece.mid(first.size()));
    }
    return FileLog::oneLine(words.join(u' ')); // shown on cards and in the log
}

QList<ModelChoice> activeModels()
{
    Preferences& d = AppSettings::shared().d();
    const QString primary = d.get(Pref::model);
    QList<ModelChoice> models{{primary, prettyModelName(primary)}};
    if (d.get(Pref::compareMode)) {
        const QString second = trimmedOfBlanks(d.get(Pref::secondModel));
        if (!second.isEmpty() && second != primary)
            models.append({second, prettyModelName(second)});
    }
    return models;
}
