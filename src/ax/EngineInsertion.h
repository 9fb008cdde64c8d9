#pragma once

#include "platform/Desktop.h"

#include <QDateTime>
#include <QString>

#include <memory>

// Replaces the text of a field in a Wayland-native window, where neither synthetic keys nor a paste
// reach, through Scrivlo's input method engine: the draft is deleted around the caret (the engine
// may need a second go: a client shows it no more than the caret's paragraph), then, once the field
// reads empty, the text is committed and read back as every insertion is. The clipboard is never
// touched. Main thread only; each step runs on a later turn of the main queue.
class EngineInsertion {
public:
    explicit EngineInsertion(Desktop& desktop) : desktop_(desktop) {}

    void replace(const AXElement& field, const QString& text);

    // How long a step may take to show in the field, looked at every readBackInterval.
    static constexpr double readBackInterval = 0.05;
    static constexpr double stepBound = 1.0;
    static constexpr int deleteRounds = 3;

private:
    struct Run;
    using RunRef = std::shared_ptr<Run>;
    void deleteDraft(const RunRef& run);
    void awaitEmpty(const RunRef& run);
    void commitText(const RunRef& run);
    void awaitText(const RunRef& run);
    bool stillFocused(const Run& run);
    QString valueOf(const Run& run);
    bool isEmpty(const Run& run);
    void later(const RunRef& run, void (EngineInsertion::*step)(const RunRef&));

    Desktop& desktop_;
};
