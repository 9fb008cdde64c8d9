#pragma once

#include "panel/CardPanel.h"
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
class SuggestionPanelController final : public CardPanel {
public:
    explicit SuggestionPanelController(Desktop& desktop);
    ~SuggestionPanelController() override;

    std::function<void(int index)> onAcceptCard;
    std::function<void()> onDismiss;

    void setHandlers(std::function<void(int index)> accept, std::function<void()> dismiss) override;
    void show(const QList<SuggestionCardData>& cards, const QRectF& fieldFrame,
              const AXElement& field) override;
    void updateCard(int index, const QString& text) override;
    void finishCard(int index, const QString& text, const QString& elapsedText) override;
    void failCard(int index, const QString& message) override;
    void hide() override;
    void retarget(const AXElement& field) override;
    void followFocus() override;
    void position(const QRectF& fieldFrame) override;
    bool isVisible() const override;

    // Where the panel's top-left corner goes for a field frame and a panel size, on these screens
    // (the main screen first).
    static QPointF placement(const QRectF& field, const QSizeF& panel, const QList<ScreenInfo>& screens);
    // The panel's frame once it has come to rest (empty before the first show), and the window.
    QRect panelFrame() const;
    SuggestionPanel* panel() const;

    const QList<SuggestionCardData>& cards() const override { return cards_; }
    const std::optional<AXElement>& targetElement() const override { return targetElement_; }

private:
    void render();
    void place();
    bool acceptsUpdate(int index) const;
    void cardsChanged();
    void createTapIfNeeded();
    void armTap();
    bool focusIsInTargetWindow();
    void handleKey(KeyTap::Key key);

    Desktop& desktop_;
    QList<SuggestionCardData> cards_;
    std::optional<AXElement> targetElement_;
    QRectF fieldFrame_; // where the field was last seen
    qint32 targetPid_ = 0;
    std::optional<quint64> targetWindow_; // the field's window, once seen with keyboard focus
    std::unique_ptr<SuggestionPanel> panel_;
    double width_ = 420;
    bool tapCreated_ = false;
};
