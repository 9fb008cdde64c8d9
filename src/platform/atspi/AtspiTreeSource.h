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
    };
    // What a failed call leaves empty.
    struct ElementAnswer {
        std::optional<AXWalkRole> role;
        std::optional<int> count;
        std::optional<QStringList> children;
        std::optional<QString> child;
    };
    struct ElementAnswers {
        std::vector<ElementAnswer> answers;
        bool unanswered = false; // a call ran into the time-out
    };
    // `indices`, for ChildAt only: the index asked of each element.
    virtual ElementAnswers readElements(ElementQuestion question, const QStringList& paths,
                                        const std::vector<qsizetype>& indices = {}) = 0;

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
