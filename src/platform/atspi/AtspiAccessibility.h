#pragma once

#include "platform/Accessibility.h"

#include <QElapsedTimer>
#include <QHash>

#include <array>

#include <memory>

// The accessibility interface over AT-SPI 2 (libatspi on the GLib loop that Qt's event dispatcher
// runs). Focus comes from focus events, with one Collection search when it is not known yet (a
// bounded descent where a tree offers no Collection, as Qt's bridge does). Every
// call to another process is bounded by a short time-out, so a stopped application costs a tick
// a quarter of a second at most, never seconds.
class AtspiAccessibility final : public Accessibility {
public:
    // Milliseconds one call may wait for another process.
    static constexpr int callTimeoutMs = 250;
    // After a call ran into the time-out, calls to that application fail at once for this long,
    // so a stopped application costs one time-out every few seconds instead of one per read.
    static constexpr int quietPeriodMs = 3000;
    // How often, at most, the focus is looked for while the last report names an element without it.
    static constexpr int staleFocusSearchMs = 2000;
    // The focus check that starts every tick waits less, so a tick against a stopped application
    // stays under a quarter of a second in all.
    static constexpr int focusCheckTimeoutMs = 200;

    AtspiAccessibility();
    ~AtspiAccessibility() override;
    AtspiAccessibility(const AtspiAccessibility&) = delete;
    AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

    bool isTrusted() override;
    bool enableAccessibility() override;
    std::optional<AXElement> focusedElement() override;
    std::optional<AXElement> reportedFocus() override;
    std::optional<AXValue> readAttribute(const AXElement& element, AXAttribute attribute) override;
    std::optional<QRectF> frame(const AXElement& element) override;
    bool isSettable(const AXElement& element, AXAttribute attribute) override;
    bool writeAttribute(const AXElement& element, AXAttribute attribute, const AXValue& value) override;
    std::optional<AXChildSlice> childrenBefore(const AXElement& element, std::optional<qsizetype> end,
                                               qsizetype count) override;
    void holdCalls(const AXElement& element, int milliseconds) override;
    void releaseCalls(const AXElement& element) override;
    qint32 pid(const AXElement& element) override;
    std::optional<AXElement> applicationElement(qint32 pid) override;
    std::optional<QList<AXWalkNode>> beginTreeRead(const AXElement& root, const AXElement& skipped,
                                                   int maxNodes, int maxDepth) override;
    void prefetchAttributes(const QList<AXElement>& elements, AXAttributes attributes) override;
    std::optional<QList<AXWalkNode>> continueTreeRead() override;
    std::optional<quint64> treeReadGeneration() override;
    void endTreeRead() override;
    std::optional<quint64> changeCount(const AXElement& element, const AXElement& leftOut) override;
    // Benchmarks: the next bulk read starts from nothing; how bulk reads were answered so far
    // (read whole, brought up to date, kept as they were).
    void forgetTreeReads();
    std::array<int, 3> treeReadCounts() const;

    // The window that is active on the desktop (AT-SPI's STATE_ACTIVE), for diagnostics.
    std::optional<AXElement> activeWindow();
    // Called by the focus-event listener (source: an AtspiAccessible).
    void handleFocusEvent(void* source, int gained);

    struct Private;

private:
    // `descend`: also in trees without the Collection interface, by a bounded descent (at start
    // only: it costs a few hundred calls where a query costs one).
    void searchFocus(bool descend);
    // What the check of the reported focus found: the focus, or that the report went stale.
    struct FocusCheck {
        std::optional<AXElement> focus;
        bool stale = false;
    };
    FocusCheck checkReportedFocus();
    std::optional<AXElement> focusedAfterStaleReport();
    std::optional<AXValue> walkAttribute(const AXElement& element, AXAttribute attribute);
    // The extents of an element libatspi handed out: the walk's when it read them, else one call.
    std::optional<QRectF> liveFrame(const AXElement& element);
    // Whether calls to the application on `bus` are worth making now.
    bool answering(const QString& bus) const;
    void markNotAnswering(const QString& bus);
    // Firefox (Gecko) and WebKitGTK fold text into their elements; the runs become static-text
    // children.
    bool servedByGecko(const AXElement& element);
    bool servedWithTextRuns(const AXElement& element);
    bool servedByQt(const AXElement& element);
    // What "AXChildren" lists of a libatspi element, [end - count, end) of it.
    std::optional<AXChildSlice> childSlice(const AXElement& element, std::optional<qsizetype> end,
                                           qsizetype count);
    friend class CallWatch;

    std::unique_ptr<Private> d;
    bool initialised_ = false;
    std::optional<AXElement> focused_;
    std::optional<AXElement> confirmedFocus_; // focused_ when its application last said so
    // The focused element's role, read once while it has the focus (every tick asks for it).
    std::optional<std::pair<AXElement, QString>> focusedRole_;
    std::optional<AXElement> embedsNothing_; // a reported focus without focus of its own or embedded
    bool focusSearched_ = false;
    QElapsedTimer staleFocusSearch_;
    std::optional<AXElement> staleReport_; // the report the last of those searches was for
    static constexpr qint64 registryCheckMs = 5000;
    QElapsedTimer registryChecked_;
    bool registryAnswers_ = false;
    QHash<QString, qint32> pidByBus_;
    QHash<QString, bool> geckoByBus_;
    QHash<QString, bool> textRunsByBus_;
    QHash<QString, bool> qtByBus_; // Qt answers no call while it waits for the clipboard
    QElapsedTimer clock_;
    QHash<QString, qint64> quietUntil_; // bus -> clock_ time
    QHash<QString, qint64> heldUntil_;  // bus -> clock_ time, while holdCalls() stands
};
