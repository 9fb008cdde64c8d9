#pragma once

#include "platform/GlobalShortcuts.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QTimer;
class TypingMonitor;

// The two global shortcuts of the settings ("shortcutSuggestNow", "shortcutPause") bound to the
// monitor: "Suggest now" asks for a suggestion at once, "Pause suggestions" pauses until resumed
// or resumes.
class ShortcutKeys {
public:
    ShortcutKeys(GlobalShortcuts& shortcuts, TypingMonitor& monitor);
    ~ShortcutKeys();
    ShortcutKeys(const ShortcutKeys&) = delete;
    ShortcutKeys& operator=(const ShortcutKeys&) = delete;

    // Binds the configured shortcuts and follows changes of the settings, seen within a second.
    void start();
    // Binds the configured shortcuts again when the settings changed since they were last bound.
    void refresh();
    // What keeps a configured shortcut from working, one sentence each; empty when nothing does.
    QString problem() const { return problem_; }

    void pressed(GlobalShortcuts::Action action);

private:
    GlobalShortcuts& shortcuts_;
    TypingMonitor& monitor_;
    std::optional<QStringList> bound_; // the settings as last bound
    QString problem_;
    std::unique_ptr<QTimer> timer_;
};
