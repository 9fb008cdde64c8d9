#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// How many of the distinct lines of `reference` are still among `lines`: how much of the
// conversation a reply was drafted from is still on screen.
inline qsizetype linesStillThere(const QStringList& lines, const QSet<QString>& reference)
{
    return QSet<QString>(lines.begin(), lines.end()).intersect(reference).size();
}
