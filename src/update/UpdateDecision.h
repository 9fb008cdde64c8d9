#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// What one update check found, and what follows from it: the log line and the dialog. Kept free
// of I/O so that every rule can be tested without a network or a desktop.

// The answer of the feed request: a transport failure, or whatever body arrived (any status).
struct FeedFetch {
    std::optional<QString> transportError;
    QByteArray body;
};

struct CheckOutcome {
    enum class Kind { updateAvailable, upToDate, failed };
    Kind kind = Kind::failed;
    QString version; // updateAvailable: the version offered
    QString url;     // updateAvailable: the archive
    QString notes;   // updateAvailable: may be empty
    QString error;   // failed: the description shown and logged
};

// A modal message box: its two texts and its buttons, the first being the default.
struct DialogText {
    QString message;
    QString informative;
    QStringList buttons; // empty: the toolkit's single OK button
};

namespace UpdateDecision {

CheckOutcome evaluate(const FeedFetch& fetch, const QString& currentVersion);

QString logLine(const CheckOutcome& outcome, const QString& currentVersion);

// The dialog a check ends in, if any: an offer always, the others only when the user asked.
std::optional<DialogText> dialogFor(const CheckOutcome& outcome, const QString& currentVersion,
                                    bool userInitiated);

// The offer names the installed version too; its buttons install, skip this version or wait.
DialogText offerDialog(const QString& version, const QString& notes, const QString& installed);
inline constexpr int installButton = 0;
inline constexpr int skipButton = 1;
// The offer of a program the package manager installed, which does not install bundles itself.
DialogText packagedOfferDialog(const QString& version, const QString& notes);
inline constexpr const char* packageManagerAdvice = "Update Scrivlo through your package manager.";

// Text from the feed or the network without control characters (escape sequences, carriage
// returns, a line feed that would start a forged log line); with `keepLineBreaks` line feeds and
// tabs stay, for notes shown on several lines.
QString printable(const QString& text, bool keepLineBreaks = false);
DialogText installFailedDialog(const QString& error);

} // namespace UpdateDecision
