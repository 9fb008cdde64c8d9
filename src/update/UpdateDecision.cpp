#include "update/UpdateDecision.h"

#include "update/VersionFeed.h"

namespace UpdateDecision {

CheckOutcome evaluate(const FeedFetch& fetch, const QString& currentVersion)
{
    CheckOutcome outcome;
    if (fetch.transportError) {
        outcome.error = *fetch.transportError;
        return outcome;
    }
    const auto parsed = VersionFeedFormat::parse(fetch.body);
    if (const QString* error = std::get_if<QString>(&parsed)) {
        outcome.error = *error;
        return outcome;
    }
    const VersionFeed& feed = std::get<VersionFeed>(parsed);
    if (!VersionFeedFormat::isNewer(feed.version, currentVersion)) {
        outcome.kind = CheckOutcome::Kind::upToDate;
        return outcome;
    }
    outcome.kind = CheckOutcome::Kind::updateAvailable;
    outcome.version = feed.version;
    outcome.url = feed.url;
    outcome.notes = feed.notes;
    return outcome;
}

QString logLine(const CheckOutcome& outcome, const QString& currentVersion)
{
    switch (outcome.kind) {
    case CheckOutcome::Kind::updateAvailable:
        return QStringLiteral("update available: ") + printable(outcome.version) +
               QStringLiteral(" (running ") + currentVersion + u')';
    case CheckOutcome::Kind::upToDate:
        return QStringLiteral("update check: up to date (") + currentVersion + u')';
    case CheckOutcome::Kind::failed:
        break;
    }
    return QStringLiteral("update check failed: ") + printable(outcome.error);
}

std::optional<DialogText> dialogFor(const CheckOutcome& outcome, const QString& currentVersion,
                                    bool userInitiated)
{
    if (outcome.kind == CheckOutcome::Kind::updateAvailable)
        return offerDialog(outcome.version, outcome.notes, currentVersion);
    if (!userInitiated)
        return std::nullopt;
    if (outcome.kind == CheckOutcome::Kind::upToDate)
        return DialogText{QStringLiteral("You're up to date"),
                          QStringLiteral("Scrivlo ") + currentVersion +
                              QStringLiteral(" is the latest version."),
                          {}};
    return DialogText{QStringLiteral("Update check failed"), printable(outcome.error, true), {}};
}

DialogText offerDialog(const QString& version, const QString& notes, const QString& installed)
{
    const QString question =
        QStringLiteral("You have Scrivlo ") + installed + QStringLiteral(". Install now and relaunch?");
    const QString shownNotes = printable(notes, true);
    // "&&": a single "&" marks the button's keyboard shortcut.
    return DialogText{QStringLiteral("Scrivlo ") + printable(version) + QStringLiteral(" is available"),
                      shownNotes.isEmpty() ? question : shownNotes + QStringLiteral("\n\n") + question,
                      {QStringLiteral("Install && Relaunch"), QStringLiteral("Skip This Version"),
                       QStringLiteral("Later")}};
}

DialogText packagedOfferDialog(const QString& version, const QString& notes)
{
    const QString advice = QLatin1String(packageManagerAdvice);
    const QString shownNotes = printable(notes, true);
    return DialogText{QStringLiteral("Scrivlo ") + printable(version) + QStringLiteral(" is available"),
                      shownNotes.isEmpty() ? advice : shownNotes + QStringLiteral("\n\n") + advice,
                      {}};
}

QString printable(const QString& text, bool keepLineBreaks)
{
    QString result;
    result.reserve(text.size());
    for (QChar c : text) {
        const bool lineBreak = c == u'\n' || c == u'\t';
        if (c.category() == QChar::Other_Control && !(keepLineBreaks && lineBreak))
            continue;
        // Bidirectional overrides and isolates reorder what follows them on screen.
        const char16_t u = c.unicode();
        if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
            continue;
        result += c;
    }
    return result;
}

DialogText installFailedDialog(const QString& error)
{
    return DialogText{QStringLiteral("Update failed"), printable(error, true), {}};
}

} // namespace UpdateDecision
