#include "panel/SuggestionView.h"

#include "panel/SuggestionStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace Style = SuggestionStyle;

namespace {

constexpr int hoverMilliseconds = 120;
constexpr int pulseMilliseconds = 700;
constexpr double lineSpacing = 3.5;
// The accept capsule's gradient, darkened so that its white label stands out at 4.5:1 or more
// from end to end, also while hovered (the design's colours give 3.1:1 at the pink end).
constexpr double acceptShade = -0.21;

int up(double value)
{
    return int(std::ceil(value - 1e-6));
}

QSizeF textSize(const QFont& font, const QString& text)
{
    const QFontMetricsF metrics(font);
    return {metrics.horizontalAdvance(text), metrics.height()};
}

QColor toneColor(const QPalette& palette, ToneLabel::Tone tone)
{
    switch (tone) {
    case ToneLabel::Tone::primary:
        return Style::primary(palette);
    case ToneLabel::Tone::secondary:
        return Style::secondary(palette);
    case ToneLabel::Tone::tertiary:
        return Style::tertiary(palette);
    }
    return Style::primary(palette);
}

QFont keyCapFont()
{
    return Style::font(10.5, QFont::Medium, true);
}

QFont badgeFont()
{
    return Style::font(10.5, QFont::DemiBold, true);
}

QFont acceptFont()
{
    return Style::font(12.5, QFont::DemiBold);
}

QFont refiningFont()
{
    return Style::font(13);
}

const QString refiningText = QStringLiteral("Refining\u2026");
constexpr double spinnerSize = 14;

} // namespace

// ToneLabel

ToneLabel::ToneLabel(const QFont& labelFont, Tone tone, bool wrap, QWidget* parent)
    : QWidget(parent), tone_(tone), wrap_(wrap)
{
    setFont(labelFont);
    QSizePolicy policy(wrap ? QSizePolicy::Preferred : QSizePolicy::Fixed,
                       wrap ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
}

void ToneLabel::setText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    updateGeometry();
    update();
}

QSize ToneLabel::sizeHint() const
{
    const QSizeF size = textSize(font(), text_);
    if (wrap_)
        return {0, heightForWidth(width() > 0 ? width() : 400)};
    return {up(size.width()), up(size.height())};
}

QSize ToneLabel::minimumSizeHint() const
{
    return wrap_ ? QSize(0, fontMetrics().height()) : sizeHint();
}

int ToneLabel::heightForWidth(int width) const
{
    if (!wrap_)
        return sizeHint().height();
    const QRect bounds = fontMetrics().boundingRect(QRect(0, 0, std::max(1, width), 1 << 20),
                                                    Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text_);
    return std::max(bounds.height(), fontMetrics().height());
}

void ToneLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(toneColor(palette(), tone_));
    const int flags = Qt::AlignLeft | (wrap_ ? Qt::AlignTop | Qt::TextWordWrap : Qt::AlignVCenter);
    painter.drawText(rect(), flags, text_);
}

// KeyCap

KeyCap::KeyCap(const QString& label, QWidget* parent) : QWidget(parent), label_(label)
{
    setFont(keyCapFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize KeyCap::sizeHint() const
{
    const QSizeF text = textSize(font(), label_);
    return {up(text.width() + 12), up(text.height() + 6)};
}

void KeyCap::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    QPainterPath shape;
    shape.addRoundedRect(bounds, 5, 5);
    painter.fillPath(shape, Style::withOpacity(Style::primary(palette()), 0.07));
    painter.setPen(QPen(Style::withOpacity(Style::primary(palette()), 0.12), 0.5));
    painter.drawRoundedRect(bounds.adjusted(0.25, 0.25, -0.25, -0.25), 4.75, 4.75);
    painter.setPen(Style::secondary(palette()));
    painter.drawText(bounds, Qt::AlignCenter, label_);
}

// SymbolIcon

SymbolIcon::SymbolIcon(const QString& systemName, double points, QWidget* parent)
    : QWidget(parent), systemName_(systemName), points_(points)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SymbolIcon::sizeHint() const
{
    const QSizeF size = Style::symbolSize(systemName_, points_);
    return {up(size.width()), up(size.height())};
}

void SymbolIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QSizeF size = Style::symbolSize(systemName_, points_);
    const QRectF box(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    Style::paintSymbol(painter, systemName_, box, Style::aiGradient());
}

// TimeBadge: a bolt and the time, 3 points apart, padded 6 by 2.5, on a faint capsule.

TimeBadge::TimeBadge(QWidget* parent) : QWidget(parent)
{
    setFont(badgeFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TimeBadge::setText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    updateGeometry();
    update();
}

QSize TimeBadge::sizeHint() const
{
    const QSizeF bolt = Style::symbolSize(QStringLiteral("bolt.fill"), 8.5);
    const QSizeF text = textSize(font(), text_);
    return {up(6 + bolt.width() + 3 + text.width() + 6), up(std::max(bolt.height(), text.height()) + 5)};
}

void TimeBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.fillPath(capsule, Style::withOpacity(Style::primary(palette()), 0.07));
    const QColor tone = Style::secondary(palette());
    const QSizeF bolt = Style::symbolSize(QStringLiteral("bolt.fill"), 8.5);
    Style::paintSymbol(painter, QStringLiteral("bolt.fill"),
                       QRectF(QPointF(6, (bounds.height() - bolt.height()) / 2), bolt), tone);
    painter.setPen(tone);
    painter.drawText(bounds.adjusted(6 + bolt.width() + 3, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text_);
}

// HoverAnimatedButton

HoverAnimatedButton::HoverAnimatedButton(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    animation_.setDuration(hoverMilliseconds);
    animation_.setEasingCurve(QEasingCurve::OutQuad);
    QObject::connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        hoverAmount_ = value.toDouble();
        update();
    });
}

void HoverAnimatedButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    setHovering(true);
}

void HoverAnimatedButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    setHovering(false);
}

void HoverAnimatedButton::setHovering(bool hovering)
{
    if (hovering == hovering_)
        return;
    hovering_ = hovering;
    animation_.stop();
    animation_.setStartValue(hoverAmount_);
    animation_.setEndValue(hovering ? 1.0 : 0.0);
    animation_.start();
}

// AcceptButton: a checkmark and "Use suggestion", 6 points apart, padded 14 by 8, on the gradient.

AcceptButton::AcceptButton(QWidget* parent) : HoverAnimatedButton(parent)
{
    setText(QStringLiteral("Use suggestion"));
    setFont(acceptFont());
    setCursor(Qt::PointingHandCursor);
}

QSize AcceptButton::sizeHint() const
{
    const QSizeF check = Style::symbolSize(QStringLiteral("checkmark"), 11);
    const QSizeF label = textSize(font(), text());
    return {up(14 + check.width() + 6 + label.width() + 14),
            up(std::max(check.height(), label.height()) + 16)};
}

void AcceptButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(contentOpacity());
    const QRectF bounds = rect();
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.fillPath(capsule, Style::aiGradient(acceptShade + (isEnabled() ? 0.08 * hoverAmount() : 0.0)));

    const QSizeF check = Style::symbolSize(QStringLiteral("checkmark"), 11);
    Style::paintSymbol(painter, QStringLiteral("checkmark"),
                       QRectF(QPointF(14, (bounds.height() - check.height()) / 2), check), Qt::white);
    painter.setPen(Qt::white);
    painter.drawText(bounds.adjusted(14 + check.width() + 6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     text());
}

// HoverIconButton

HoverIconButton::HoverIconButton(const QString& systemName, QWidget* parent)
    : HoverAnimatedButton(parent), systemName_(systemName)
{
}

QSize HoverIconButton::sizeHint() const
{
    const QSizeF size = Style::symbolSize(systemName_, 14);
    return {up(size.width() + 2), up(size.height() + 2)};
}

void HoverIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QSizeF size = Style::symbolSize(systemName_, 14);
    const QRectF box(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    const QColor tone = Style::withOpacity(Style::secondary(palette()), 0.5 + 0.5 * hoverAmount());
    Style::paintSymbol(painter, systemName_, box, tone);
}

// RefiningIndicator: a spinner and the text, 8 points apart, padded 2 points top and bottom.

RefiningIndicator::RefiningIndicator(QWidget* parent) : QWidget(parent)
{
    setFont(refiningFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    spin_.setStartValue(0.0);
    spin_.setEndValue(8.0);
    spin_.setDuration(800);
    spin_.setLoopCount(-1);
    QObject::connect(&spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double step = std::floor(value.toDouble());
        if (step != angle_) {
            angle_ = step;
            update();
        }
    });

    // Fades between 0.45 and 1 for as long as the indicator shows.
    for (const auto& [from, to] : {std::pair{0.45, 1.0}, std::pair{1.0, 0.45}}) {
        auto* half = new QVariantAnimation;
        half->setStartValue(from);
        half->setEndValue(to);
        half->setDuration(pulseMilliseconds);
        half->setEasingCurve(QEasingCurve::InOutSine);
        QObject::connect(half, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            textOpacity_ = value.toDouble();
            update();
        });
        pulse_.addAnimation(half);
    }
    pulse_.setLoopCount(-1);
}

QString RefiningIndicator::text() const
{
    return refiningText;
}

QSize RefiningIndicator::sizeHint() const
{
    const QSizeF text = textSize(font(), refiningText);
    return {up(spinnerSize + 8 + text.width()), up(std::max(spinnerSize, text.height()) + 4)};
}

void RefiningIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tone = Style::secondary(palette());

    // Eight spokes, the brightest one stepping round.
    const QPointF centre(spinnerSize / 2, height() / 2.0);
    for (int spoke = 0; spoke < 8; ++spoke) {
        const int age = (spoke - int(angle_) + 8) % 8;
        painter.save();
        painter.translate(centre);
        painter.rotate(spoke * 45.0);
        QPen pen(Style::withOpacity(tone, 1.0 - age * 0.11), 1.6, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        painter.drawLine(QPointF(0, -spinnerSize * 0.24), QPointF(0, -spinnerSize * 0.44));
        painter.restore();
    }

    painter.setOpacity(textOpacity_);
    painter.setPen(tone);
    painter.drawText(QRectF(spinnerSize + 8, 0, width() - spinnerSize - 8, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, refiningText);
}

void RefiningIndicator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    spin_.start();
    pulse_.start();
}

void RefiningIndicator::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    spin_.stop();
    pulse_.stop();
    textOpacity_ = 0.45;
}

// SuggestionText

SuggestionText::SuggestionText(QWidget* parent) : QTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setUndoRedoEnabled(false);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setContentsMargins(0, 0, 0, 0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    setFont(Style::font(13.5));
    document()->setDefaultFont(font());
    // Not Fixed vertically: a fixed policy caps the height at sizeHint(), measured at a stale width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    applyText();
}

void SuggestionText::setSuggestion(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    applyText();
}

// One pass over the text: every paragraph gets the extra line spacing and the primary colour.
void SuggestionText::applyText()
{
    QTextDocument* doc = document();
    doc->clear();
    QTextBlockFormat block;
    block.setLineHeight(lineSpacing, QTextBlockFormat::LineDistanceHeight);
    QTextCharFormat chars;
    chars.setForeground(Style::primary(palette()));
    QTextCursor cursor(doc);
    cursor.setBlockFormat(block);
    cursor.setBlockCharFormat(chars);
    cursor.insertText(text_, chars);
    measuredWidth_ = -1;
    updateGeometry();
}

void SuggestionText::changeEvent(QEvent* event)
{
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyText();
}

int SuggestionText::heightForWidth(int width) const
{
    if (width != measuredWidth_) {
        document()->setTextWidth(width);
        // The spacing goes between lines, not under the last one.
        measuredHeight_ = up(document()->size().height() - lineSpacing);
        measuredWidth_ = width;
    }
    return measuredHeight_;
}

QSize SuggestionText::sizeHint() const
{
    const int width = this->width() > 0 ? this->width() : 388;
    return {width, heightForWidth(width)};
}

QSize SuggestionText::minimumSizeHint() const
{
    return {0, 0};
}

// SuggestionCard

SuggestionCard::SuggestionCard(std::function<void()> onAccept, std::function<void()> onDismiss,
                               QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(11);

    auto* header = new QHBoxLayout;
    header->setSpacing(7);
    header->addWidget(new SymbolIcon(QStringLiteral("wand.and.stars"), 13), 0, Qt::AlignVCenter);
    title_ = new ToneLabel(Style::font(12, QFont::DemiBold), ToneLabel::Tone::secondary, false);
    header->addWidget(title_, 0, Qt::AlignVCenter);
    badge_ = new TimeBadge;
    header->addWidget(badge_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    dismiss_ = new HoverIconButton(QStringLiteral("xmark.circle.fill"));
    header->addWidget(dismiss_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    failure_ = new ToneLabel(Style::font(12), ToneLabel::Tone::secondary, true);
    column->addWidget(failure_);
    text_ = new SuggestionText;
    column->addWidget(text_);

    footer_ = new QWidget;
    auto* footerRow = new QHBoxLayout(footer_);
    footerRow->setContentsMargins(0, 0, 0, 0);
    footerRow->setSpacing(12);
    accept_ = new AcceptButton;
    footerRow->addWidget(accept_, 0, Qt::AlignVCenter);
    footerRow->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    hints_ = new QWidget;
    hints_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* hintRow = new QHBoxLayout(hints_);
    hintRow->setContentsMargins(0, 0, 0, 0);
    hintRow->setSpacing(5);
    for (const auto& [key, meaning] : {std::pair{"Tab", "accept"}, std::pair{"Esc", "dismiss"}}) {
        hintRow->addWidget(new KeyCap(QString::fromLatin1(key)), 0, Qt::AlignVCenter);
        auto* words = new ToneLabel(Style::font(11), ToneLabel::Tone::tertiary, false);
        words->setText(QString::fromLatin1(meaning));
        hintRow->addWidget(words, 0, Qt::AlignVCenter);
    }
    footerRow->addWidget(hints_, 0, Qt::AlignVCenter);
    column->addWidget(footer_);

    indicator_ = new RefiningIndicator;
    column->addWidget(indicator_, 0, Qt::AlignLeft);

    QObject::connect(accept_, &QAbstractButton::clicked, this, [onAccept] {
        if (onAccept)
            onAccept();
    });
    QObject::connect(dismiss_, &QAbstractButton::clicked, this, [onDismiss] {
        if (onDismiss)
            onDismiss();
    });
    setData({}, false);
}

void SuggestionCard::setData(const SuggestionCardData& data, bool showKeyHints)
{
    data_ = data;
    title_->setText(data.label);
    badge_->setText(data.elapsedText.value_or(QString()));
    badge_->setVisible(data.elapsedText.has_value());

    // Exactly one body: the failure, the text with its footer, or the indicator.
    const bool showsText = !data.failed && data.text.has_value();
    failure_->setVisible(data.failed);
    text_->setVisible(showsText);
    footer_->setVisible(showsText);
    indicator_->setVisible(!data.failed && !data.text.has_value());
    if (data.failed)
        failure_->setText(data.text.value_or(QStringLiteral("No suggestion")));
    if (showsText) {
        text_->setSuggestion(*data.text);
        accept_->setEnabled(data.isComplete && !data.failed);
        hints_->setVisible(showKeyHints);
    }
    updateGeometry(); // the stack measures again, not from its cache
    update();
}

QPainterPath SuggestionCard::outline(const QRectF& rect)
{
    QPainterPath path;
    path.addRoundedRect(rect, 16, 16);
    return path;
}

void SuggestionCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // With a compositor the window colour at high opacity stands in for the blurred material.
    const bool translucent = window()->testAttribute(Qt::WA_TranslucentBackground);
    const QRectF bounds = rect();
    painter.fillPath(outline(bounds),
                     Style::withOpacity(palette().color(QPalette::Window), translucent ? 0.96 : 1.0));
    painter.setPen(QPen(Style::withOpacity(Style::primary(palette()), 0.1), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 15.5, 15.5);
}

// SuggestionStackView

SuggestionStackView::SuggestionStackView(std::function<void(int)> onAccept, std::function<void()> onDismiss,
                                         QWidget* parent)
    : QWidget(parent), onAccept_(std::move(onAccept)), onDismiss_(std::move(onDismiss))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
}

void SuggestionStackView::setCards(const QList<SuggestionCardData>& cards)
{
    auto* column = static_cast<QVBoxLayout*>(layout());
    while (cards_.size() < cards.size()) {
        const int index = int(cards_.size());
        auto* card = new SuggestionCard(
            [this, index] {
                if (onAccept_)
                    onAccept_(index);
            },
            [this] {
                if (onDismiss_)
                    onDismiss_();
            },
            this);
        column->addWidget(card);
        cards_.append(card);
    }
    while (cards_.size() > cards.size()) {
        // Later: the card may be the one whose button is reporting right now.
        SuggestionCard* card = cards_.takeLast();
        column->removeWidget(card);
        card->hide();
        card->deleteLater();
    }
    for (int i = 0; i < cards.size(); ++i)
        cards_[i]->setData(cards[i], i == 0);
}

int SuggestionStackView::fittingHeight(int width) const
{
    if (cards_.isEmpty())
        return 0;
    layout()->activate();
    return layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                         : layout()->totalSizeHint().height();
}
