#pragma once

#include <QDateTime>

// Moments the monitor compares: "never" as a date before any other, and the seconds between two;
// and a duration as a card shows it ("1.3s").
inline QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

inline double secondsBetween(const QDateTime& from, const QDateTime& to)
{
    return double(from.msecsTo(to)) / 1000.0;
}

inline QString elapsedText(double seconds)
{
    return QString::asprintf("%.1fs", seconds);
}
