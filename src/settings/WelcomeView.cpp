#include "settings/WelcomeView.h"

#include "settings/AccessibilitySwitch.h"
#include "settings/ApiKeyStore.h"
#include "settings/ConnectionTest.h"
#include "settings/WindowFit.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QColor green(0x2e, 0x9e, 0x44);
const QColor orange(0xb3, 0x5c, 0x00);
const QColor red(0xd9, 0x30, 0x25);

void setColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

QLabel* paragraph(const QString& text, const QString& name = {})
{
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}

} // namespace

WelcomeView::WelcomeView(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), deps_(std::move(dependencies))
{
    setObjectName(QStringLiteral("welcomeView"));
    setMinimumWidth(460); // paragraphs, not columns of words
    WindowFit::keep(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    auto* title = new QLabel(QStringLiteral("Welcome to Scrivlo"));
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    title->setFont(big);
    column->addWidget(title);
    column->addWidget(paragraph(
        QStringLiteral("Scrivlo helps you answer customers on WhatsApp. When you pause while typing, a "
                       "rewrite of your message in the tone you chose appears just above the message box; "
                       "when a chat is open and the box is empty, it drafts a reply from your business "
                       "profile and FAQs. Tab takes a suggestion, Esc dismisses it. Scrivlo never sends "
                       "anything: you still press Send yourself."),
        QStringLiteral("welcomeIntro")));

    column->addWidget(buildKeyStep());
    column->addWidget(buildAccessibilityStep());

    auto* start = new QGroupBox(QStringLiteral("3. Start typing"));
    auto* startLayout = new QVBoxLayout(start);
    startLayout->addWidget(paragraph(
        QStringLiteral("Open WhatsApp Web in your browser and start typing. Chromium and Chrome show web "
                       "pages to Scrivlo only when started with --force-renderer-accessibility."),
        QStringLiteral("welcomeStart")));
    column->addWidget(start);

    auto* buttons = new QDialogButtonBox;
    QPushButton* settings =
        buttons->addButton(QStringLiteral("Open Settings\u2026"), QDialogButtonBox::ActionRole);
    settings->setObjectName(QStringLiteral("welcomeSettings"));
    QPushButton* done = buttons->addButton(QStringLiteral("Done"), QDialogButtonBox::AcceptRole);
    done->setObjectName(QStringLiteral("welcomeDone"));
    done->setDefault(true);
    connect(settings, &QPushButton::clicked, this, &WelcomeView::settingsRequested);
    connect(done, &QPushButton::clicked, this, &WelcomeView::doneRequested);
    column->addStretch(1);
    column->addWidget(buttons);

    connect(&deps_.keyStore, &ApiKeyStore::changed, this, &WelcomeView::redrawKey);
    if (deps_.accessibilitySwitch) {
        connect(deps_.accessibilitySwitch, &AccessibilitySwitch::changed, this, [this] {
            redrawAccessibility();
            // The trust test keeps its answer for a second; read it again once that has passed.
            QTimer::singleShot(1200, this, &WelcomeView::redrawAccessibility);
        });
    }
    redrawKey();
    redrawAccessibility();
    redrawTest();
}

QWidget* WelcomeView::buildKeyStep()
{
    auto* box = new QGroupBox(QStringLiteral("1. Your OpenRouter API key"));
    auto* layout = new QVBoxLayout(box);
    auto* where =
        paragraph(QStringLiteral("Scrivlo asks OpenRouter\u2019s models for its suggestions. Create "
                                 "a key at <a href=\"https://openrouter.ai/keys\">"
                                 "https://openrouter.ai/keys</a> and paste it here; it is kept in "
                                 "your desktop keyring."),
                  QStringLiteral("welcomeKeyHint"));
    where->setOpenExternalLinks(true);
    where->setTextInteractionFlags(Qt::TextBrowserInteraction);
    layout->addWidget(where);

    auto* row = new QHBoxLayout;
    apiKey_ = new QLineEdit;
    apiKey_->setObjectName(QStringLiteral("welcomeKeyField"));
    apiKey_->setEchoMode(QLineEdit::Password);
    apiKey_->setPlaceholderText(QStringLiteral("sk-or-\u2026"));
    apiKey_->setAccessibleName(QStringLiteral("OpenRouter API key"));
    connect(apiKey_, &QLineEdit::textEdited, this, [this](const QString& text) {
        keyEdited_ = true;
        deps_.keyStore.store(text);
        testResult_.reset(); // it spoke of the key that was there before
        redrawTest();
    });
    testButton_ = new QPushButton;
    testButton_->setObjectName(QStringLiteral("welcomeTest"));
    connect(testButton_, &QPushButton::clicked, this, &WelcomeView::runTest);
    row->addWidget(apiKey_, 1);
    row->addWidget(testButton_);
    layout->addLayout(row);
    testResultLabel_ = paragraph(QString(), QStringLiteral("welcomeTestResult"));
    testResultLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(testResultLabel_);
    return box;
}

QWidget* WelcomeView::buildAccessibilityStep()
{
    auto* box = new QGroupBox(QStringLiteral("2. Accessibility"));
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(paragraph(QStringLiteral("Scrivlo reads the message box you type in, and the "
                                               "conversation around it, through the desktop\u2019s "
                                               "accessibility interface.")));
    auto* row = new QHBoxLayout;
    accessibility_ = paragraph(QString(), QStringLiteral("welcomeAccessibility"));
    enableAccessibility_ = new QPushButton(QStringLiteral("Turn On Accessibility"));
    enableAccessibility_->setObjectName(QStringLiteral("welcomeEnableAccessibility"));
    connect(enableAccessibility_, &QPushButton::clicked, this, [this] {
        if (deps_.enableAccessibility)
            deps_.enableAccessibility();
        redrawAccessibility();
    });
    row->addWidget(accessibility_, 1);
    row->addWidget(enableAccessibility_);
    layout->addLayout(row);
    return box;
}

void WelcomeView::redrawKey()
{
    const ApiKeyStore& store = deps_.keyStore;
    const bool ready = store.state() == ApiKeyStore::State::ready;
    apiKey_->setEnabled(ready);
    if (ready && !keyEdited_ && apiKey_->text() != store.key())
        apiKey_->setText(store.key());
    if (store.state() == ApiKeyStore::State::unavailable)
        apiKey_->setPlaceholderText(QStringLiteral("No keyring: set OPENROUTER_API_KEY instead"));
}

void WelcomeView::redrawAccessibility()
{
    const bool trusted = deps_.isTrusted && deps_.isTrusted();
    accessibility_->setText(trusted ? QStringLiteral("\u2713 Accessibility is on.")
                                    : QStringLiteral("Accessibility is off. Applications started after you "
                                                     "turn it on take part."));
    setColor(accessibility_, trusted ? green : orange);
    enableAccessibility_->setVisible(!trusted);
}

void WelcomeView::redrawTest()
{
    testButton_->setText(testing_ ? QStringLiteral("Testing\u2026") : QStringLiteral("Test"));
    testButton_->setEnabled(!testing_);
    testResultLabel_->setVisible(testResult_.has_value());
    if (testResult_) {
        testResultLabel_->setText(*testResult_);
        setColor(testResultLabel_, ConnectionTest::succeeded(*testResult_) ? green : red);
    }
}

void WelcomeView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    redrawAccessibility();
}

void WelcomeView::runTest()
{
    if (testing_)
        return; // one test at a time
    testing_ = true;
    testResult_.reset();
    redrawTest();
    ConnectionTest::runInBackground(deps_.background, deps_.mainQueue, this, [this](const QString& result) {
        testResult_ = result;
        testing_ = false;
        redrawTest();
        Q_EMIT testFinished();
    });
}
