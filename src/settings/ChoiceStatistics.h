#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// What choices.csv says about the models: per model, how often its card was taken when it was
// compared with another and how long it took to a complete card, over the last 7 and 30 days and
// all time. Lines it cannot read are counted, never guessed at.
namespace ChoiceStatistics {

// One line of the file: the choice, and every model of that suggestion with its time.
struct Choice {
    QDateTime stamp; // UTC
    QString chosen;
    std::optional<double> chosenSeconds;
    QList<std::pair<QString, std::optional<double>>> competitors;
    bool operator==(const Choice&) const = default;
};

struct Parsed {
    QList<Choice> choices;
    int skipped = 0; // lines not in the expected format
};

struct ModelFigures {
    QString model;
    int comparisons = 0;    // lines with another model beside it
    int takenCompared = 0;  // of those, the ones where its card was taken
    int takenAlone = 0;     // its card taken when no other model ran
    int timed = 0;          // completions the median is drawn from
    int neverCompleted = 0; // lines where it has no completion time
    std::optional<double> medianSeconds;
    std::optional<double> share() const
    {
        return comparisons ? std::optional<double>(double(takenCompared) / comparisons) : std::nullopt;
    }
    bool operator==(const ModelFigures&) const = default;
};

struct Period {
    int choices = 0;
    int comparisons = 0;
    QList<ModelFigures> models;    // best first: the share of comparisons won, then more comparisons,
                                   // then the shorter median, then the identifier
    std::optional<QString> winner; // the first model, when the period has a comparison
    bool operator==(const Period&) const = default;
};

enum class FileState { missing, unreadable, read };

struct Summary {
    FileState state = FileState::missing;
    QString error; // why an existing file could not be read
    int skipped = 0;
    Period lastWeek, lastMonth, allTime;
    bool operator==(const Summary&) const = default;
};

// A period reaches back whole 24-hour days from `now`; a choice exactly that long ago is in it.
inline constexpr qint64 weekSeconds = 7 * 86400, monthSeconds = 30 * 86400;

Parsed parse(const QByteArray& bytes);
Period summarise(const QList<Choice>& choices, const std::optional<QDateTime>& since);
Summary summariseFile(const QString& fileName, const QDateTime& now);

// "2 lines skipped: not in the expected format", or empty when nothing was skipped.
QString skippedText(int skipped);

} // namespace ChoiceStatistics
