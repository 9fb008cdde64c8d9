#pragma once

#include "platform/Accessibility.h"

#include <atspi/atspi.h>

#include <QHash>
#include <QList>

#include <functional>
#include <optional>

// Gecko folds the text of an element into the element itself (children appear in it as U+FFFC)
// and has no static-text leaves, so each run of text between children is shown as a child of
// role "AXStaticText" of its own, placed by its range extents. Its path is the element's path
// with "#run:START-END" (character offsets) appended; its handle is the element's.
namespace AtspiTextRuns {

struct TextRun {
    int start = 0;
    int end = 0;
};

// One entry of a host's children in text order: a run of its text, or its child at `child`.
struct Slot {
    TextRun run;
    int child = -1;
};
// The host's text split around its children: each U+FFFC stands for the next of `childCount`
// children (one beyond them stands for nothing), the text between them makes runs, offsets count
// code points. Children the text leaves out follow at the end. With `linesAreRuns`, a line feed
// ends a run too.
QList<Slot> slotsOf(const std::optional<QString>& text, int childCount, bool linesAreRuns);

// Gecko measures a text it has not laid out yet as an empty rectangle: for a moment after the
// first such answer a run is unmeasured (a read waits for it); after that it is placed where its
// host is.
class UnmeasuredGrace {
public:
    static constexpr qint64 graceMs = 1000;
    // Whether the run `key`, found unmeasured at `nowMs` (a monotonic clock), is still in its grace.
    bool waiting(const QString& key, qint64 nowMs);
    void measured(const QString& key) { since_.remove(key); }

private:
    QHash<QString, qint64> since_;
};

// How a run's extents are measured: its last character alone, and the characters before it as one
// range when there are any (Gecko's extents of a range that ends just before an embedded object
// take in that object too). nullopt for an empty run.
struct RunMeasure {
    int lastCharacter = 0;
    std::optional<TextRun> head;
};
std::optional<RunMeasure> measureOf(const TextRun& run);
// The run's place from the answers to its measure (nullopt for a failed one).
std::optional<QRectF> unitedExtents(const std::optional<QRectF>& last, const std::optional<QRectF>& head,
                                    bool hasHead);
// The place given for a run (`key`: its bus and path) measured as `extents`: a run that stays
// unmeasured past its grace is placed where its host is (`hostExtents`, asked only then).
std::optional<QRectF> placedRun(const QString& key, const std::optional<QRectF>& extents,
                                const std::function<std::optional<QRectF>()>& hostExtents);

// The path of a run of the host at `hostPath`.
QString runPath(const QString& hostPath, const TextRun& run);
// The run an element stands for, when it is one.
std::optional<TextRun> textRunOf(const AXElement& element);
bool isGecko(AtspiAccessible* accessible);
// WebKitGTK folds text the same way, with no children at all for a run's inline parts: its pages'
// elements say so in their "toolkit" attribute (the application's toolkit name is not readable).
bool isWebKit(AtspiAccessible* accessible);
// Whether Gecko folds text into this element (of `role`): it has text and hypertext, is no field
// and no text leaf of its own.
bool foldsText(AtspiAccessible* accessible, AtspiRole role);
// Whether an element's children only draw its label (a button's): Chromium keeps that in the
// button's name and shows no children, Gecko shows the label's text again below it.
bool childrenArePresentational(AtspiRole role);
// The element's children with its text runs between them, in text order, the last `count` before
// index `end` (Accessibility::childrenBefore): the host's text says where each child stands, so
// only the children in the part are read. With `linesAreRuns`, a line feed ends a run too
// (WebKitGTK folds a bubble's block parts, text and time, into lines).
std::optional<AXChildSlice> childrenWithRunsBefore(const AXElement& host, bool linesAreRuns,
                                                   std::optional<qsizetype> end, qsizetype count);
// A read of a run: a static text whose value and frame are its range of the host's text.
std::optional<AXValue> runAttribute(const AXElement& element, const TextRun& run, AXAttribute attribute);
std::optional<QRectF> runFrame(const AXElement& element, const TextRun& run);

} // namespace AtspiTextRuns
