#include "panel/SuggestionPanelController.h"

#include "core/FileLog.h"
#include "panel/SuggestionPanel.h"
#include "platform/x11/X11Compositor.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double minimumWidth = 360;
constexpr double maximumWidth = 620;
constexpr double fieldGap = 10;
constexpr double screenMargin = 8;

// Half-open, so a point on the edge between two screens belongs to one of them.
bool holds(const QRectF& frame, QPointF point)
{
    return point.x() >= frame.left() && point.x() < frame.right() && point.y() >= frame.top() &&
           point.y() < frame.bottom();
}

} // namespace

SuggestionPanelController::SuggestionPanelController(Desktop& desktop) : desktop_(desktop)
{
    desktop_.keyTap.setHandler([this](KeyTap::Key key) { handleKey(key); });
}

SuggestionPanelController::~SuggestionPanelController()
{
    desktop_.keyTap.setHandler({});
    if (tapCreated_)
        desktop_.keyTap.arm(false, false);
}

void SuggestionPanelController::show(const QList<SuggestionCardData>& cards, const QRectF& fieldFrame,
                                     const AXElement& field)
{
    cards_ = cards;
    if (targetElement_ != field) {
        targetPid_ = desktop_.accessibility.pid(field);
        targetWindow_.reset();
    }
    targetElement_ = field;
    fieldFrame_ = fieldFrame;
    width_ = std::max(minimumWidth, std::min(maximumWidth, fieldFrame.width()));
    // A compositor that came or went since the window was made would leave black or square
    // corners: a hidden window is made again to match.
    if (panel_ && !panel_->isVisible() && panel_->isTranslucent() != X11Compositor::isRunning())
        panel_.reset();
    render();

    if (panel_->isVisible()) {
        panel_->raise(); // to the front, no animation, no activation
    } else {
        FileLog::log(QStringLiteral("panel visible (%1 cards)").arg(cards_.size()));
        panel_->fadeIn();
    }
    createTapIfNeeded();
    armTap();
}

void SuggestionPanelController::updateCard(int index, const QString& text)
{
    if (!acceptsUpdate(index) || cards_[index].isComplete)
        return; // a late chunk never overwrites the final text
    cards_[index].text = text;
    cardsChanged();
}

void SuggestionPanelController::finishCard(int index, const QString& text, const QString& elapsedText)
{
    if (!acceptsUpdate(index))
        return;
    SuggestionCardData& card = cards_[index];
    card.text = text;
    card.isComplete = true;
    card.elapsedText = elapsedText;
    cardsChanged();
}

void SuggestionPanelController::failCard(int index, const QString& message)
{
    if (!acceptsUpdate(index))
        return;
    SuggestionCardData& card = cards_[index];
    card.text = message;
    card.failed = true;
    card.isComplete = false;
    cardsChanged();
}

void SuggestionPanelController::hide()
{
    if (panel_)
        panel_->dismiss();
    cards_.clear();
    targetElement_.reset();
    targetPid_ = 0;
    targetWindow_.reset();
    armTap();
}

void SuggestionPanelController::followFocus()
{
    armTap();
}

void SuggestionPanelController::retarget(const AXElement& field)
{
    if (targetElement_)
        targetElement_ = field;
}

void SuggestionPanelController::setHandlers(std::function<void(int index)> accept,
                                            std::function<void()> dismiss)
{
    onAcceptCard = std::move(accept);
    onDismiss = std::move(dismiss);
}

void SuggestionPanelController::position(const QRectF& fieldFrame)
{
    fieldFrame_ = fieldFrame;
    place();
}

void SuggestionPanelController::place()
{
    if (!panel_)
        return;
    const QPointF origin = placement(fieldFrame_, QSizeF(panel_->size()), desktop_.screens.screens());
    panel_->moveTo(QPoint(int(std::lround(origin.x())), int(std::lround(origin.y()))));
}

bool SuggestionPanelController::isVisible() const
{
    return panel_ && panel_->isVisible();
}

QRect SuggestionPanelController::panelFrame() const
{
    return panel_ ? QRect(panel_->restingPosition(), panel_->size()) : QRect();
}

SuggestionPanel* SuggestionPanelController::panel() const
{
    return panel_.get();
}

// Everything in the desktop's top-left space: the panel's bottom edge 10 points above the field's
// top edge, or its top edge 10 points below the field when it would come within 8 points of the
// top of the visible frame; then kept 8 points inside the sides and the bottom.
QPointF SuggestionPanelController::placement(const QRectF& field, const QSizeF& panel,
                                             const QList<ScreenInfo>& screens)
{
    const QPointF centre = field.center();
    QRectF visible;
    auto screen = std::find_if(screens.begin(), screens.end(),
                               [&](const ScreenInfo& s) { return holds(s.frame, centre); });
    if (screen != screens.end())
        visible = screen->visibleFrame;
    else if (!screens.isEmpty())
        visible = screens.first().visibleFrame; // the main screen
    const double w = panel.width();
    const double h = panel.height();

    double x = field.left();
    double y = field.top() - fieldGap - h;
    if (y < visible.top() + screenMargin)
        y = field.bottom() + fieldGap;

    const double lo = visible.left() + screenMargin;
    const double hi = std::max(lo, visible.right() - w - screenMargin);
    x = std::min(hi, std::max(x, lo));
    // Kept off the bottom edge; a panel taller than the room below may still pass the top margin.
    y = std::min(y, visible.bottom() - screenMargin - h);
    return {x, y};
}

void SuggestionPanelController::render()
{
    if (!panel_) {
        panel_ = std::make_unique<SuggestionPanel>(
            X11Compositor::isRunning(),
            [this](int index) {
                if (onAcceptCard)
                    onAcceptCard(index);
            },
            [this] {
                if (onDismiss)
                    onDismiss();
            });
    }
    panel_->setContent(cards_, int(std::lround(width_)));
    place();
}

bool SuggestionPanelController::acceptsUpdate(int index) const
{
    return isVisible() && index >= 0 && index < cards_.size();
}

void SuggestionPanelController::cardsChanged()
{
    render();
    armTap(); // Tab is taken exactly while a card can be taken
}

void SuggestionPanelController::createTapIfNeeded()
{
    if (tapCreated_)
        return;
    if (!desktop_.keyTap.create()) {
        FileLog::log(QStringLiteral("could not create event tap (Tab/Esc shortcuts unavailable)"));
        return; // the next show tries again; the buttons still work
    }
    tapCreated_ = true;
}

void SuggestionPanelController::armTap()
{
    if (!tapCreated_)
        return;
    const bool armed = isVisible() && focusIsInTargetWindow();
    desktop_.keyTap.arm(armed, armed && firstCompleteIndex().has_value());
}

// The field's window is the one that has keyboard focus while the cards are shown (the monitor
// shows them while the field is focused), or else the first window of the field's process to get
// focus afterwards. A Tab in any other window belongs to that window's application.
bool SuggestionPanelController::focusIsInTargetWindow()
{
    const std::optional<FocusedWindow> focused = desktop_.apps.focusedWindow();
    if (!focused)
        return true; // the desktop cannot tell: the monitor's focus tracking has to do
    if (!targetWindow_ && focused->id != 0 && focused->pid != 0 && focused->pid == targetPid_)
        targetWindow_ = focused->id;
    return targetWindow_ == focused->id;
}

// Runs on a later turn of the main loop than the key press itself.
void SuggestionPanelController::handleKey(KeyTap::Key key)
{
    if (!isVisible())
        return;
    if (key == KeyTap::Key::escape) {
        if (onDismiss)
            onDismiss();
        return;
    }
    if (const std::optional<int> index = firstCompleteIndex(); index && onAcceptCard)
        onAcceptCard(*index);
}
