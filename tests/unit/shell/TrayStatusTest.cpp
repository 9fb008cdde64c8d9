#include "shell/TrayStatus.h"

#include <gtest/gtest.h>

namespace {

using TrayStatus::Facts;
using TrayStatus::State;

// What must be done first shows first: the key, then accessibility, then the user's own pause.
TEST(TrayStatusTest, EachSituationShowsItsStateAndLine)
{
    struct Case {
        const char* name;
        Facts facts;
        State state;
        const char* line;
        const char* icon;
    };
    const Facts ready;
    Facts noKey, untrusted, paused, working, failed, update, pausedWithoutKey, workingAfterFailure;
    noKey.keyConfigured = false;
    untrusted.trusted = false;
    paused.enabled = false;
    working.working = true;
    failed.lastFailure = QStringLiteral("OpenRouter HTTP 401: nope");
    update.updateVersion = QStringLiteral("0.3.0");
    pausedWithoutKey = paused;
    pausedWithoutKey.keyConfigured = false;
    workingAfterFailure = failed;
    workingAfterFailure.working = true;
    const Case cases[] = {
        {"ready", ready, State::ready, "Scrivlo is ready", "scrivlo"},
        {"no key", noKey, State::error, "No API key: add one in Settings\u2026", "scrivlo-error"},
        {"accessibility off", untrusted, State::error,
         "Accessibility is off: choose Grant Accessibility Access\u2026", "scrivlo-error"},
        {"paused", paused, State::paused, "Suggestions are paused", "scrivlo-paused"},
        {"working", working, State::working, "Writing a suggestion\u2026", "scrivlo-working"},
        {"failed", failed, State::error, "The last request failed: OpenRouter HTTP 401: nope",
         "scrivlo-error"},
        {"update", update, State::updateReady, "Scrivlo 0.3.0 is ready to install", "scrivlo-update"},
        {"paused without a key", pausedWithoutKey, State::error, "No API key: add one in Settings\u2026",
         "scrivlo-error"},
        {"working after a failure", workingAfterFailure, State::working, "Writing a suggestion\u2026",
         "scrivlo-working"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TrayStatus::Status status = TrayStatus::of(c.facts);
        EXPECT_EQ(status.state, c.state);
        EXPECT_EQ(status.line.toStdString(), c.line);
        EXPECT_EQ(TrayStatus::iconName(status.state).toStdString(), c.icon);
    }
}

} // namespace
