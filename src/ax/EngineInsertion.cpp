#include "ax/EngineInsertion.h"

#include "ax/AXText.h"
#include "core/FileLog.h"
#include "core/Graphemes.h"

struct EngineInsertion::Run {
    AXElement field;
    QString text;
    int round = 0;
    QDateTime stepAt;
};

void EngineInsertion::replace(const AXElement& field, const QString& text)
{
    if (!desktop_.inputMethod.isActive()) {
        FileLog::log(QStringLiteral(
            "insert failed: a Wayland-native field, and the Scrivlo input source is not active"));
        return;
    }
    auto run = std::make_shared<Run>();
    run->field = field;
    run->text = text;
    FileLog::log(QStringLiteral("Wayland-native field, inserting via the input method"));
    deleteDraft(run);
}

void EngineInsertion::deleteDraft(const RunRef& run)
{
    if (!stillFocused(*run)) {
        FileLog::log(QStringLiteral("insert aborted: focus moved"));
        return;
    }
    if (isEmpty(*run)) {
        commitText(run);
        return;
    }
    // The caret may be anywhere in the draft: as much again is deleted on both sides, and a later
    // round more, since an embedded object (a paragraph of Firefox's) reads as one character.
    const qint64 characters = qint64(valueOf(*run).toUcs4().size());
    const qint64 reach = (characters + 1) << (2 * run->round);
    ++run->round;
    EngineInsertion self = *this;
    desktop_.inputMethod.deleteAround(reach, reach, [self, run](bool taken) mutable {
        if (!taken) {
            FileLog::log(QStringLiteral("insert failed: the input method refused the deletion"));
            return;
        }
        run->stepAt = self.desktop_.clock.now();
        self.later(run, &EngineInsertion::awaitEmpty);
    });
}

void EngineInsertion::awaitEmpty(const RunRef& run)
{
    if (isEmpty(*run)) {
        commitText(run);
        return;
    }
    if (run->stepAt.msecsTo(desktop_.clock.now()) < qint64(stepBound * 1000)) {
        later(run, &EngineInsertion::awaitEmpty);
        return;
    }
    if (run->round < deleteRounds) {
        deleteDraft(run);
        return;
    }
    // Committing now would mix the suggestion into what is left of the draft.
    FileLog::log(QStringLiteral("insert failed: the draft did not clear (%1 chars left)")
                     .arg(Graphemes::count(valueOf(*run))));
}

void EngineInsertion::commitText(const RunRef& run)
{
    if (!stillFocused(*run)) {
        FileLog::log(QStringLiteral("insert aborted: focus moved"));
        return;
    }
    EngineInsertion self = *this;
    desktop_.inputMethod.commit(run->text, [self, run](bool taken) mutable {
        if (!taken) {
            FileLog::log(QStringLiteral("insert failed: the input method refused the text"));
            return;
        }
        run->stepAt = self.desktop_.clock.now();
        self.later(run, &EngineInsertion::awaitText);
    });
}

// The read-back check of every insertion: the field must show the text.
void EngineInsertion::awaitText(const RunRef& run)
{
    const QString value = valueOf(*run);
    if (value.startsWith(Graphemes::prefix(run->text, 24))) {
        FileLog::log(QStringLiteral("inserted via the input method"));
        return;
    }
    if (run->stepAt.msecsTo(desktop_.clock.now()) < qint64(stepBound * 1000)) {
        later(run, &EngineInsertion::awaitText);
        return;
    }
    FileLog::log(QStringLiteral("input method insert did not stick (read back %1 chars)")
                     .arg(Graphemes::count(value)));
}

bool EngineInsertion::stillFocused(const Run& run)
{
    const std::optional<AXElement> focused = AXText(desktop_).focusedElement();
    return focused && *focused == run.field;
}

QString EngineInsertion::valueOf(const Run& run)
{
    return AXText(desktop_).attribute<QString>(run.field, QStringLiteral("AXValue")).value_or(QString());
}

bool EngineInsertion::isEmpty(const Run& run)
{
    return AXText(desktop_).showsNoText(run.field, valueOf(run));
}

void EngineInsertion::later(const RunRef& run, void (EngineInsertion::*step)(const RunRef&))
{
    EngineInsertion self = *this;
    desktop_.mainQueue.postAfter(readBackInterval, [self, run, step]() mutable { (self.*step)(run); });
}
