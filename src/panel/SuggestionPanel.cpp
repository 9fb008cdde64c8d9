#include "panel/SuggestionPanel.h"

#include "panel/SuggestionView.h"

#include <QLayout>
#include <QPainterPath>
#include <QRegion>

namespace {

constexpr int fadeMilliseconds = 180;
constexpr int slidePoints = 8;

} // namespace

SuggestionPanel::SuggestionPanel(bool translucent, std::function<void(int)> onAccept,
                                 std::function<void()> onDismiss)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      translucent_(translucent)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground, translucent);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Scrivlo suggestion"));
    stack_ = new SuggestionStackView(std::move(onAccept), std::move(onDismiss), this);

    opacity_ = new QPropertyAnimation(this, "windowOpacity");
    slide_ = new QPropertyAnimation(this, "pos");
    for (QPropertyAnimation* animation : {opacity_, slide_}) {
        animation->setDuration(fadeMilliseconds);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        fade_.addAnimation(animation);
    }
}

void SuggestionPanel::setContent(const QList<SuggestionCardData>& cards, int width)
{
    stack_->setCards(cards);
    stack_->setFixedWidth(width);
    // Measure, take the size, and measure again: wrapping may settle only once the width is real.
    int height = stack_->fittingHeight(width);
    stack_->resize(width, height);
    height = stack_->fittingHeight(width);
    stack_->resize(width, height);
    stack_->layout()->setGeometry(QRect(0, 0, width, height)); // place the cards now, shown or not
    resize(width, height);
    if (!translucent_)
        updateMask();
}

QPoint SuggestionPanel::restingPosition() const
{
    return fade_.state() == QAbstractAnimation::Running ? resting_ : pos();
}

void SuggestionPanel::moveTo(QPoint position)
{
    resting_ = position;
    if (fade_.state() == QAbstractAnimation::Running) {
        // Keep sliding, towards the new place.
        slide_->setEndValue(position);
        return;
    }
    move(position);
}

void SuggestionPanel::fadeIn()
{
    fade_.stop();
    const QPoint target = pos();
    resting_ = target;
    opacity_->setStartValue(0.0);
    opacity_->setEndValue(1.0);
    slide_->setStartValue(target + QPoint(0, slidePoints));
    slide_->setEndValue(target);
    setWindowOpacity(0.0);
    move(target + QPoint(0, slidePoints));
    show();
    raise();
    fade_.start();
}

void SuggestionPanel::dismiss()
{
    if (fade_.state() == QAbstractAnimation::Running) {
        fade_.stop();
        move(resting_);
    }
    setWindowOpacity(1.0);
    hide();
}

// The union of the cards' rounded outlines; the gaps between cards and the corners stay out.
void SuggestionPanel::updateMask()
{
    QRegion shape;
    for (int i = 0; i < stack_->count(); ++i) {
        const QRect frame = stack_->card(i)->geometry();
        shape += QRegion(SuggestionCard::outline(QRectF(frame)).toFillPolygon().toPolygon());
    }
    if (shape.isEmpty())
        clearMask();
    else
        setMask(shape);
}
