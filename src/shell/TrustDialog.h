#pragma once

#include <QMessageBox>
#include <QPointer>

class Accessibility;

// Asks the user to switch the desktop's accessibility interface on, which Scrivlo cannot work
// without; one request at a time, however often it is asked for.
class TrustDialog {
public:
    explicit TrustDialog(Accessibility& accessibility) : accessibility_(accessibility) {}
    // The request goes with its asker: its Enable button reaches the asker's accessibility.
    ~TrustDialog() { delete dialog_; }
    TrustDialog(const TrustDialog&) = delete;
    TrustDialog& operator=(const TrustDialog&) = delete;

    void ask();
    // The request on screen, if any.
    QMessageBox* dialog() const { return dialog_; }

private:
    Accessibility& accessibility_;
    QPointer<QMessageBox> dialog_;
};
