#pragma once

#include <QObject>

class QWidget;

// Keeps a window at least as large as its content needs at its width: a line of text shown, hidden
// or wrapped onto more lines makes the window taller instead of squeezing the controls.
class WindowFit : public QObject {
public:
    // Watches `content` (the window itself or its only child) for as long as it lives.
    static void keep(QWidget* content);
    // Grows the window of `content` to what its layout needs now; it never shrinks.
    static void fit(QWidget* content);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
    bool fitting_ = false;
};
