#include "shell/TrayStatus.h"

namespace TrayStatus {

Status of(const Facts& facts)
{
    if (!facts.keyConfigured)
        return {State::error, QStringLiteral("No API key: add one in Settings\u2026")};
    if (!facts.trusted)
        return {State::error,
                QStringLiteral("Accessibility is off: choose Grant Accessibility Access\u2026")};
    if (!facts.enabled)
        return {State::paused, QStringLiteral("Suggestions are paused")};
    if (facts.working)
        return {State::working, QStringLiteral("Writing a suggestion\u2026")};
    if (!facts.lastFailure.isEmpty())
        return {State::error, QStringLiteral("The last request failed: ") + facts.lastFailure};
    if (!facts.updateVersion.isEmpty())
        return {State::updateReady,
                QStringLiteral("Scrivlo %1 is ready to install").arg(facts.updateVersion)};
    return {State::ready, QStringLiteral("Scrivlo is ready")};
}

QString badgeName(State state)
{
    switch (state) {
    case State::ready:
        return {};
    case State::paused:
        return QStringLiteral("paused");
    case State::working:
        return QStringLiteral("working");
    case State::error:
        return QStringLiteral("error");
    case State::updateReady:
        return QStringLiteral("update");
    }
    return {};
}

QString iconName(State state)
{
    const QString badge = badgeName(state);
    return badge.isEmpty() ? QStringLiteral("scrivlo") : QStringLiteral("scrivlo-") + badge;
}

} // namespace TrayStatus
