#pragma once

#include "panel/SuggestionCardData.h"

#include <QAbstractButton>
#include <QList>
#include <QSequentialAnimationGroup>
#include <QTextEdit>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

// The suggestion cards. Every view is a pure function of its inputs; the only state a view keeps
// by itself is a button's hover flag and the indicator's pulse. All sizes are in points
// (device-independent pixels).

// A line of text in one of the label tones; `wrap` lets it take as many lines as its width needs.
// The tone is resolved from the palette at paint time, so it follows light and dark themes.
class ToneLabel : public QWidget {
public:
    enum class Tone { primary, secondary, tertiary };
    ToneLabel(const QFont& font, Tone tone, bool wrap, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return wrap_; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    Tone tone_;
    bool wrap_;
};

// A small picture of a key ("Tab", "Esc"); not a control.
class KeyCap : public QWidget {
public:
    explicit KeyCap(const QString& label, QWidget* parent = nullptr);
    QString label() const { return label_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString label_;
};

// An icon from SuggestionStyle, filled with a brush (the card's wand is filled with the gradient).
class SymbolIcon : public QWidget {
public:
    SymbolIcon(const QString& systemName, double points, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString systemName_;
    double points_;
};

// The capsule in the header that says how long the model took.
class TimeBadge : public QWidget {
public:
    explicit TimeBadge(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
};

// Hover fades over 0.12 s with an ease-out curve; `hoverAmount` runs from 0 (out) to 1 (over).
class HoverAnimatedButton : public QAbstractButton {
public:
    explicit HoverAnimatedButton(QWidget* parent = nullptr);
    bool hovering() const { return hovering_; }
    double hoverAmount() const { return hoverAmount_; }

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void setHovering(bool hovering);
    bool hovering_ = false;
    double hoverAmount_ = 0;
    QVariantAnimation animation_;
};

// "Use suggestion" on a gradient capsule; half transparent and deaf to clicks while disabled.
class AcceptButton : public HoverAnimatedButton {
public:
    explicit AcceptButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // 1 when enabled, 0.45 when disabled.
    double contentOpacity() const { return isEnabled() ? 1.0 : 0.45; }

protected:
    void paintEvent(QPaintEvent*) override;
};

// A bare icon that brightens from half strength while the pointer is over it.
class HoverIconButton : public HoverAnimatedButton {
public:
    explicit HoverIconButton(const QString& systemName, QWidget* parent = nullptr);
    QString systemName() const { return systemName_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString systemName_;
};

// A spinner and "Refining…" fading between 0.45 and 1 while no text has arrived.
class RefiningIndicator : public QWidget {
public:
    explicit RefiningIndicator(QWidget* parent = nullptr);
    QString text() const;
    double textOpacity() const { return textOpacity_; }
    bool pulsing() const { return pulse_.state() == QAbstractAnimation::Running; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    double textOpacity_ = 0.45;
    double angle_ = 0;
    QVariantAnimation spin_;
    QSequentialAnimationGroup pulse_;
};

// The suggestion itself: wraps, grows with its text, selectable with the mouse.
class SuggestionText : public QTextEdit {
public:
    explicit SuggestionText(QWidget* parent = nullptr);
    void setSuggestion(const QString& text);
    QString suggestion() const { return text_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyText();
    QString text_;
    mutable int measuredWidth_ = -1;
    mutable int measuredHeight_ = 0;
};

class SuggestionCard : public QWidget {
public:
    SuggestionCard(std::function<void()> onAccept, std::function<void()> onDismiss,
                   QWidget* parent = nullptr);
    void setData(const SuggestionCardData& data, bool showKeyHints);
    const SuggestionCardData& data() const { return data_; }

    // The parts, for the panel's tests and screenshots.
    ToneLabel* titleLabel() const { return title_; }
    TimeBadge* timeBadge() const { return badge_; }
    HoverIconButton* dismissButton() const { return dismiss_; }
    ToneLabel* failureLabel() const { return failure_; }
    SuggestionText* textView() const { return text_; }
    QWidget* footer() const { return footer_; }
    AcceptButton* acceptButton() const { return accept_; }
    QWidget* keyHints() const { return hints_; }
    RefiningIndicator* indicator() const { return indicator_; }

    // The card's outline, for the panel's window mask.
    static QPainterPath outline(const QRectF& rect);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    SuggestionCardData data_;
    ToneLabel* title_;
    TimeBadge* badge_;
    HoverIconButton* dismiss_;
    ToneLabel* failure_;
    SuggestionText* text_;
    QWidget* footer_;
    AcceptButton* accept_;
    QWidget* hints_;
    RefiningIndicator* indicator_;
};

// The column of cards, 8 points apart. Only the first card carries the Tab / Esc hints; a card's
// accept button reports the card's index.
class SuggestionStackView : public QWidget {
public:
    SuggestionStackView(std::function<void(int index)> onAccept, std::function<void()> onDismiss,
                        QWidget* parent = nullptr);
    // Cards keep their widgets (and so their hover state) as long as their position stays.
    void setCards(const QList<SuggestionCardData>& cards);
    int count() const { return int(cards_.size()); }
    SuggestionCard* card(int index) const { return cards_.value(index); }
    // The height the cards need at `width`.
    int fittingHeight(int width) const;

private:
    std::function<void(int)> onAccept_;
    std::function<void()> onDismiss_;
    QList<SuggestionCard*> cards_;
};
