#pragma once

#include "platform/MainQueue.h"

#include <QObject>
#include <QString>

#include <functional>

// The one-click check of the model service: one rewrite of a fixed text with the configured key,
// model and tone, exactly like a real one.
namespace ConnectionTest {

// Blocks for the length of a request: run it off the main thread. "✓ Working", or "✗ " and why not.
QString run();
// run() on `background`, its result handed to `done` on the main queue unless `owner` went
// meanwhile (a window closed before the answer came).
void runInBackground(Background& background, MainQueue& mainQueue, QObject* owner,
                     std::function<void(const QString& result)> done);

inline bool succeeded(const QString& result)
{
    return result.startsWith(u'\u2713');
}

} // namespace ConnectionTest
