#pragma once

#include <QString>

// Character counts the user would agree with: grapheme clusters, not UTF-16 units.
namespace Graphemes {

qsizetype count(const QString& text);

// The first `limit` user-perceived characters of `text` (the whole text when it is shorter).
QString prefix(const QString& text, qsizetype limit);

} // namespace Graphemes
