#include "shell/TrustDialog.h"

#include "platform/Accessibility.h"

#include <QMessageBox>
#include <QPushButton>

void TrustDialog::ask()
{
    if (dialog_)
        return;
    // Qt adds the application's name to a window title that does not end with it: the title is
    // that name alone, and the request is the text.
    auto* dialog = new QMessageBox(QMessageBox::Information, QStringLiteral("Scrivlo"),
                                   QStringLiteral("Scrivlo needs accessibility"));
    dialog->setInformativeText(
        QStringLiteral("Scrivlo reads the message box you type in and the conversation "
                       "around it through the desktop's accessibility interface, which "
                       "is switched off.\n\nEnable it now? Applications started "
                       "afterwards take part; Chromium and Chrome also need the option "
                       "--force-renderer-accessibility."));
    dialog->setObjectName(QStringLiteral("accessibilityRequest"));
    QPushButton* enable = dialog->addButton(QStringLiteral("Enable"), QMessageBox::AcceptRole);
    dialog->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    Accessibility& accessibility = accessibility_;
    QObject::connect(enable, &QPushButton::clicked, dialog,
                     [&accessibility] { accessibility.enableAccessibility(); });
    dialog_ = dialog;
    dialog->open(); // not exec(): no nested event loop
}
