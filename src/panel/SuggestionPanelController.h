#pragma once

#include "panel/SuggestionCardData.h"
#include "platform/Desktop.h"

#include <QList>
#include <QRect>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

class SuggestionPanel; // the floating window, created on first use

// Shows the suggestion cards in a floating window just above the field the user types in, and
// takes plain Tab / Esc while it is on screen and the field's window has keyboard focus.
// Everything runs on the main thread.
class SuggestionPanelController {
public:
    explicit SuggestionPanelController(Desktop& desktop);
    ~SuggestionPanelController();

    std::function<void(int index)> onAcceptCard;
    std::function<void()> onDismiss;

    void show(const QList<SuggestionCardData>& cards, const QRectF& fieldFrame, const AXElement& field);
    void updateCard(int index, const QString& text);
    void finishCard(int index, const QString& text, const QString& elapsedText);
    void failCard(int index, const QString& message);
    void hide();
    // The field the panel was shown for was rebuilt by its application as `field`: the cards go there now.
    void retarget(const AXElement& field);
    // Takes Tab / Esc again, or no more, as keyboard focus has come to or left the field's window;
    // the monitor calls it on every poll.
    void followFocus();

    std::optional<int> firstCompleteIndex() const;
    bool isCardAcceptable(int index) const;
    // Moves the panel against the field's frame (accessibility space); the monitor calls it when the
    // field moves, after storing the frame in lastAXFrame.
    void position(const QRectF& fieldFrame);
    bool isVisible() const;

    // Where the panel's top-left corner goes for a field frame and a panel size, on these screens
    // (the main screen first).
    static QPointF placement(const QRectF& field, const QSizeF& panel, const QList<ScreenInfo>& screens);
    // The panel's frame once it has come to rest (empty before the first show), and the window.
    QRect panelFrame() const;
    SuggestionPanel* panel() const;

    const QList<SuggestionCardData>& cards() const { return cards_; }
    const std::optional<AXElement>& targetElement() const { return targetElement_; }
    QRectF lastAXFrame;

private:
    void render();
    bool acceptsUpdate(int index) const;
    void cardsChanged();
    void createTapIfNeeded();
    void armTap();
    bool focusIsInTargetWindow();
    void handleKey(KeyTap::Key key);

    Desktop& desktop_;
    QList<SuggestionCardData> cards_;
    std::optional<AXElement> targetElement_;
    qint32 targetPid_ = 0;
    std::optional<quint64> targetWindow_; // the field's window, once seen with keyboard focus
    std::unique_ptr<SuggestionPanel> panel_;
    double width_ = 420;
    bool tapCreated_ = false;
};
