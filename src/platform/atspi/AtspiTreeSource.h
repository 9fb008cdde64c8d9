#pragma once

#include "platform/Accessibility.h"

#include <QRectF>
#include <QStringList>

#include <optional>
#include <vector>

// What the kept tree (AtspiTree) asks of the application it reads. Each call is one batch of
// questions sent together, so their round trips overlap and an application that stopped costs one
// time-out for the batch; the answers come in the order asked.
class AtspiTreeSource {
public:
    virtual ~AtspiTreeSource() = default;

    enum class ElementQuestion {
        RoleAndCount, // its role as a walk tells roles apart, and how many children it has
        Count,        // how many children it has
        Children,     // its children list
        ChildAt,      // its child at an index
        // RoleAndCount, and whether its text holds its children (Gecko folds the text of an
        // element into it: AtspiTextRuns) and how many characters that text has
        RoleCountAndFolding,
        Text, // its whole text, of the length given as its index
    };
    // What a failed call leaves empty.
    struct ElementAnswer {
        std::optional<AXWalkRole> role;
        std::optional<int> count;
        std::optional<QStringList> children;
        std::optional<QString> child;
        bool foldsText = false;      // RoleCountAndFolding
        bool presentational = false; // its children only draw its label
        std::optional<int> characters;
        std::optional<QString> text;
    };
    struct ElementAnswers {
        std::vector<ElementAnswer> answers;
        bool unanswered = false; // a call ran into the time-out
    };
    // `indices`, for ChildAt and Text only: the index or length asked of each element.
    virtual ElementAnswers readElements(ElementQuestion question, const QStringList& paths,
                                        const std::vector<qsizetype>& indices = {}) = 0;

    // A text run (AtspiTextRuns: a path with "#run:START-END") is named by the tree from its host's
    // text; its extents are the source's to measure from the host.
    enum class TextQuestion {
        Names,
        Extents,
        // Extents asked where the application's events travel, so that an event it sent before
        // answering is known to be noted or not.
        ExtentsAfterEvents,
    };
    struct TextAnswer {
        bool answered = false; // the call did not fail
        std::optional<QString> name;
        std::optional<QRectF> extents;
    };
    struct TextAnswers {
        std::vector<TextAnswer> answers;
        bool unanswered = false;    // a call ran into the time-out
        bool eventsPending = false; // ExtentsAfterEvents: an event may not be noted yet
    };
    virtual TextAnswers readTexts(TextQuestion question, const QStringList& paths) = 0;
};
