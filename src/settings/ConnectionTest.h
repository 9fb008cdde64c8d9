#pragma once

#include <QString>

// The one-click check of the model service: one rewrite of a fixed text with the configured key,
// model and tone, exactly like a real one.
namespace ConnectionTest {

// Blocks for the length of a request: run it off the main thread. "✓ Working", or "✗ " and why not.
QString run();

inline bool succeeded(const QString& result)
{
    return result.startsWith(u'\u2713');
}

} // namespace ConnectionTest
