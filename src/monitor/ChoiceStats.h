#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// Which model's card the user took and how long each model of that suggestion took, one line per
// choice in $XDG_DATA_HOME/Scrivlo/choices.csv. The file is only ever appended to.
class ChoiceStats {
public:
    struct Competitor {
        QString model;
        std::optional<double> elapsed; // seconds; absent when it never completed
    };

    static ChoiceStats& shared();
    // Tests point the shared instance at a folder of their own (and back, with an empty path).
    static void useFolderForTesting(const QString& folder);

    // Never fails as far as the caller can tell: a file that cannot be written loses the line.
    void record(const QString& chosenModel, std::optional<double> chosenElapsed,
                const QList<Competitor>& competitors);

    // One record line, line feed included; `stamp` is the UTC time of the choice.
    static QByteArray line(const QDateTime& stamp, const QString& chosenModel,
                           std::optional<double> chosenElapsed, const QList<Competitor>& competitors);

    QString fileName() const { return fileName_; }

private:
    explicit ChoiceStats(const QString& folder);

    QString fileName_;
};
