#pragma once

#include <QChar>
#include <QString>

// The form in which a field's text is compared with what was inserted into it: its application
// may have reflowed the white space or turned spaces into non-breaking ones.
inline QString normalized(const QString& text)
{
    QString spaced = text;
    spaced.replace(QChar(0x00A0), u' ');
    return spaced.simplified();
}
