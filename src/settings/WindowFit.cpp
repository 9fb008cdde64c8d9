#include "settings/WindowFit.h"

#include <QEvent>
#include <QLayout>
#include <QWidget>

namespace {

void grow(QWidget* top)
{
    QLayout* layout = top->layout();
    if (!layout)
        return;
    layout->activate();
    const QSize least = layout->totalMinimumSize();
    const int width = qMax(top->isVisible() ? top->width() : layout->totalSizeHint().width(), least.width());
    const int height =
        qMax(least.height(), layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : 0);
    top->setMinimumSize(least.width(), height);
    if (top->width() < least.width() || top->height() < height)
        top->resize(qMax(top->width(), least.width()), qMax(top->height(), height));
}

} // namespace

void WindowFit::keep(QWidget* content)
{
    content->installEventFilter(new WindowFit(content));
}

void WindowFit::fit(QWidget* content)
{
    if (auto* watcher = content->findChild<WindowFit*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (watcher->fitting_)
            return; // the resize below comes back here
        watcher->fitting_ = true;
        grow(content->window());
        watcher->fitting_ = false;
        return;
    }
    grow(content->window());
}

bool WindowFit::eventFilter(QObject* watched, QEvent* event)
{
    // A text shown or hidden reaches the layout's measures once it has taken its request (the
    // application hands it to the layout before the filters); a narrower window wraps its texts
    // onto more lines.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)
        fit(static_cast<QWidget*>(watched));
    return QObject::eventFilter(watched, event);
}
