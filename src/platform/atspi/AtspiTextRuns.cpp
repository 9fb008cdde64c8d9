#include "platform/atspi/AtspiTextRuns.h"

#include "platform/atspi/AtspiElement.h"

#include <algorithm>
#include <chrono>

using namespace AtspiElement;

namespace AtspiTextRuns {

namespace {

const QString runMarker = QStringLiteral("#run:");
const char32_t embeddedObject = 0xFFFC;

} // namespace

std::optional<TextRun> textRunOf(const AXElement& element)
{
    const qsizetype at = element.path.lastIndexOf(runMarker);
    if (at < 0)
        return std::nullopt;
    const QStringList offsets = element.path.mid(at + runMarker.size()).split(QLatin1Char('-'));
    if (offsets.size() != 2)
        return std::nullopt;
    return TextRun{offsets[0].toInt(), offsets[1].toInt()};
}

bool isGecko(AtspiAccessible* accessible)
{
    Error error;
    const QString toolkit = takeString(atspi_accessible_get_toolkit_name(accessible, error.out()));
    return toolkit == QStringLiteral("Gecko");
}

bool isWebKit(AtspiAccessible* accessible)
{
    return objectAttribute(accessible, "toolkit") == QStringLiteral("WebKitGTK");
}

bool foldsText(AtspiAccessible* accessible, AtspiRole role)
{
    if (isStaticTextRole(role) || role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_PASSWORD_TEXT ||
        hasState(accessible, ATSPI_STATE_EDITABLE))
        return false;
    AtspiHypertext* hypertext = atspi_accessible_get_hypertext_iface(accessible);
    if (!hypertext)
        return false;
    g_object_unref(hypertext);
    return true;
}

bool childrenArePresentational(AtspiRole role)
{
    return role == ATSPI_ROLE_PUSH_BUTTON || role == ATSPI_ROLE_TOGGLE_BUTTON;
}

QString runPath(const QString& hostPath, const TextRun& run)
{
    return hostPath + runMarker + QString::number(run.start) + QLatin1Char('-') + QString::number(run.end);
}

namespace {

AXElement runElement(const AXElement& host, int start, int end)
{
    AXElement run = host;
    run.path = runPath(host.path, TextRun{start, end});
    return run;
}

} // namespace

QList<Slot> slotsOf(const std::optional<QString>& text, int childCount, bool linesAreRuns)
{
    QList<Slot> slots;
    int nextChild = 0;
    int runStart = -1;
    int offset = 0;
    const auto endRun = [&] {
        if (runStart >= 0)
            slots.append(Slot{{runStart, offset}});
        runStart = -1;
    };
    for (const uint character : text ? text->toUcs4() : QList<uint>()) {
        if (character == embeddedObject) {
            endRun();
            if (nextChild < childCount)
                slots.append(Slot{{}, nextChild++});
        } else if (linesAreRuns && character == u'\n') {
            endRun();
        } else if (runStart < 0) {
            runStart = offset;
        }
        ++offset;
    }
    endRun();
    while (nextChild < childCount)
        slots.append(Slot{{}, nextChild++});
    return slots;
}

bool UnmeasuredGrace::waiting(const QString& key, qint64 nowMs)
{
    if (since_.size() > 4096)
        since_.clear();
    const auto since = since_.constFind(key);
    if (since == since_.constEnd()) {
        since_.insert(key, nowMs);
        return true;
    }
    return nowMs - *since < graceMs;
}

std::optional<AXChildSlice> childrenWithRunsBefore(const AXElement& host, bool linesAreRuns,
                                                   std::optional<qsizetype> end, qsizetype count)
{
    AtspiAccessible* accessible = raw(host);
    const std::optional<int> real = childCount(accessible);
    if (!real)
        return std::nullopt;
    const QList<Slot> slots = slotsOf(wholeText(accessible), *real, linesAreRuns);
    const qsizetype last = std::min(end.value_or(slots.size()), slots.size());
    AXChildSlice slice{{}, std::max<qsizetype>(0, last - count)};
    for (qsizetype i = slice.first; i < last && !CallBudget::spent(); ++i) {
        const Slot& slot = slots.at(i);
        if (slot.child < 0)
            slice.children.append(runElement(host, slot.run.start, slot.run.end));
        else if (std::optional<AXElement> child = childAt(accessible, slot.child))
            slice.children.append(*child);
    }
    return slice;
}

namespace {

std::optional<QString> runText(AtspiAccessible* host, const TextRun& run)
{
    AtspiText* text = atspi_accessible_get_text_iface(host);
    if (!text)
        return std::nullopt;
    Error error;
    gchar* chars = atspi_text_get_text(text, run.start, run.end, error.out());
    g_object_unref(text);
    if (error) {
        g_free(chars);
        return std::nullopt;
    }
    return takeString(chars);
}

} // namespace

std::optional<RunMeasure> measureOf(const TextRun& run)
{
    if (run.end <= run.start)
        return std::nullopt;
    RunMeasure measure{run.end - 1, std::nullopt};
    if (run.end - 1 > run.start)
        measure.head = TextRun{run.start, run.end - 1};
    return measure;
}

std::optional<QRectF> unitedExtents(const std::optional<QRectF>& last, const std::optional<QRectF>& head,
                                    bool hasHead)
{
    if (!last || !hasHead)
        return last;
    return head ? std::optional<QRectF>(head->united(*last)) : std::nullopt;
}

std::optional<QRectF> placedRun(const QString& key, const std::optional<QRectF>& extents,
                                const std::function<std::optional<QRectF>()>& hostExtents)
{
    thread_local UnmeasuredGrace grace;
    if (extents) {
        grace.measured(key);
        return extents;
    }
    const qint64 nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
    if (grace.waiting(key, nowMs))
        return Accessibility::unmeasured;
    return hostExtents();
}

namespace {

std::optional<QRectF> characterExtents(AtspiAccessible* host, const RunMeasure& measure)
{
    AtspiText* text = atspi_accessible_get_text_iface(host);
    if (!text)
        return std::nullopt;
    Error lastError;
    AtspiRect* lastRect = atspi_text_get_character_extents(text, measure.lastCharacter,
                                                           ATSPI_COORD_TYPE_SCREEN, lastError.out());
    const std::optional<QRectF> last = takeExtents(lastRect, lastError);
    std::optional<QRectF> head;
    if (last && measure.head) {
        Error error;
        AtspiRect* rect = atspi_text_get_range_extents(text, measure.head->start, measure.head->end,
                                                       ATSPI_COORD_TYPE_SCREEN, error.out());
        head = takeExtents(rect, error);
    }
    g_object_unref(text);
    return unitedExtents(last, head, measure.head.has_value());
}

// A run that stays unmeasured is placed where its element is, a guess better than leaving it out
// for good.
std::optional<QRectF> runExtents(AtspiAccessible* host, const AXElement& element, const TextRun& run)
{
    const std::optional<RunMeasure> measure = measureOf(run);
    if (!measure)
        return std::nullopt;
    return placedRun(element.bus + element.path, characterExtents(host, *measure),
                     [host] { return extentsOf(host); });
}

} // namespace

std::optional<AXValue> runAttribute(const AXElement& element, const TextRun& run, AXAttribute attribute)
{
    AtspiAccessible* host = raw(element);
    switch (attribute) {
    case AXAttribute::Role:
        return AXValue(staticTextRoleName);
    case AXAttribute::Value:
        if (std::optional<QString> text = runText(host, run))
            return AXValue(*text);
        return std::nullopt;
    case AXAttribute::Position:
    case AXAttribute::Size: {
        const std::optional<QRectF> extents = runExtents(host, element, run);
        if (!extents)
            return std::nullopt;
        return attribute == AXAttribute::Position ? AXValue(extents->topLeft()) : AXValue(extents->size());
    }
    case AXAttribute::Parent: {
        AXElement parent = element;
        parent.path = element.path.left(element.path.lastIndexOf(runMarker));
        return AXValue(parent);
    }
    case AXAttribute::Children:
        return AXValue(QList<AXElement>());
    case AXAttribute::Window:
        if (std::optional<AXElement> window = windowOf(host))
            return AXValue(*window);
        return std::nullopt;
    case AXAttribute::URL:
    case AXAttribute::FocusedWindow:
    case AXAttribute::Title:
    case AXAttribute::NumberOfCharacters:
    case AXAttribute::PlaceholderValue:
    case AXAttribute::InsertionPointPosition:
    case AXAttribute::SelectedTextRange:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QRectF> runFrame(const AXElement& element, const TextRun& run)
{
    return runExtents(raw(element), element, run);
}

} // namespace AtspiTextRuns
