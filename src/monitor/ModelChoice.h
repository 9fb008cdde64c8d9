#pragma once

#include <QList>
#include <QString>

// A model of a suggestion and the name its card and log use for it.
struct ModelChoice {
    QString id;
    QString label;
};

// The last piece of a model's path with its words capitalised ("anthropic/claude-haiku-4.5" is
// "Claude Haiku 4.5").
QString prettyModelName(const QString& id);

// The models of a new suggestion, in card order, from the settings of the moment.
QList<ModelChoice> activeModels();
