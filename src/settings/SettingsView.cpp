#include "settings/SettingsView.h"

#include "service/OpenRouterClient.h"
#include "settings/AccessibilitySwitch.h"
#include "settings/ApiKeyStore.h"
#include "settings/Autostart.h"
#include "settings/ConnectionTest.h"
#include "settings/ServiceSection.h"
#include "settings/StatisticsTab.h"
#include "settings/WindowFit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int delayMin = int(Pref::debounceMs.min), delayMax = int(Pref::debounceMs.max), delayStep = 50;
const QString keysPage = QStringLiteral("https://openrouter.ai/keys");
constexpr int minCharsMin = int(Pref::minChars.min), minCharsMax = int(Pref::minChars.max);

const QColor green(0x2e, 0x9e, 0x44);
const QColor orange(0xe0, 0x8a, 0x00);
const QColor red(0xd9, 0x30, 0x25);

Preferences& prefs()
{
    return AppSettings::shared().d();
}

QString storedTone()
{
    return prefs().get(Pref::tone);
}
int storedDelay()
{
    return int(prefs().get(Pref::debounceMs));
}
int storedMinChars()
{
    return int(prefs().get(Pref::minChars));
}

QString delayText(int ms)
{
    return QStringLiteral("Trigger delay: %1 ms").arg(ms);
}

// Sizes are in device-independent pixels, the unit the window's layout is measured in.
QFont sized(const QWidget* widget, int pixels)
{
    QFont font = widget->font();
    font.setPixelSize(pixels);
    return font;
}

QFont caption(const QWidget* widget)
{
    return sized(widget, 10);
}

void setColor(QWidget* widget, QPalette::ColorRole role, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(role, color);
    widget->setPalette(palette);
}

QColor secondary(const QWidget* widget)
{
    return widget->palette().color(QPalette::PlaceholderText);
}

// ---- the few symbols the window shows, drawn so they look the same on every desktop -----------

QIcon symbol(const std::function<void(QPainter&)>& draw)
{
    QIcon icon;
    for (int size : {16, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 16.0, size / 16.0);
        draw(painter);
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon checkmarkCircle()
{
    return symbol([](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(green);
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(4.5, 8.2), QPointF(7, 10.6), QPointF(11.5, 5.5)}));
    });
}

QIcon warningTriangle()
{
    return symbol([](QPainter& p) {
        QPainterPath path;
        path.moveTo(8, 1.2);
        path.lineTo(15.2, 14.5);
        path.lineTo(0.8, 14.5);
        path.closeSubpath();
        p.setPen(QPen(orange, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(orange);
        p.drawPath(path);
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 5.5), QPointF(8, 9.5));
        p.drawPoint(QPointF(8, 12.2));
    });
}

QIcon slidersSymbol(const QColor& ink)
{
    return symbol([ink](QPainter& p) {
        p.setPen(QPen(ink, 1.4, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        const double knobs[] = {10.5, 5, 8.5};
        for (int i = 0; i < 3; ++i) {
            const double y = 3.5 + i * 4.5;
            p.drawLine(QPointF(1.5, y), QPointF(14.5, y));
            p.setBrush(ink);
            p.drawEllipse(QPointF(knobs[i], y), 1.8, 1.8);
            p.setBrush(Qt::NoBrush);
        }
    });
}

QIcon briefcaseSymbol(const QColor& ink)
{
    return symbol([ink](QPainter& p) {
        p.setPen(QPen(ink, 1.4));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(1.5, 4.5, 13, 9.5), 1.8, 1.8);
        p.drawRoundedRect(QRectF(5.5, 1.8, 5, 2.7), 1, 1);
        p.drawLine(QPointF(1.5, 8.5), QPointF(14.5, 8.5));
    });
}

QIcon trashSymbol(const QColor& ink)
{
    return symbol([ink](QPainter& p) {
        p.setPen(QPen(ink, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(2, 3.5), QPointF(14, 3.5));
        p.drawLine(QPointF(6, 3.5), QPointF(6.5, 1.8));
        p.drawLine(QPointF(6.5, 1.8), QPointF(9.5, 1.8));
        p.drawLine(QPointF(9.5, 1.8), QPointF(10, 3.5));
        p.drawPolyline(
            QPolygonF({QPointF(3.5, 3.5), QPointF(4.5, 14.5), QPointF(11.5, 14.5), QPointF(12.5, 3.5)}));
        p.drawLine(QPointF(6.5, 6), QPointF(6.7, 12));
        p.drawLine(QPointF(9.5, 6), QPointF(9.3, 12));
    });
}

QIcon plusCircle(const QColor& fill)
{
    return symbol([fill](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 4.5), QPointF(8, 11.5));
        p.drawLine(QPointF(4.5, 8), QPointF(11.5, 8));
    });
}

QLabel* iconLabel(const QIcon& icon, const QString& name)
{
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setPixmap(icon.pixmap(16, 16));
    return label;
}

// A multi-line field that grows with its text from `minLines` to `maxLines`, then scrolls.
class GrowingTextEdit : public QPlainTextEdit {
public:
    GrowingTextEdit(int minLines, int maxLines) : minLines_(minLines), maxLines_(maxLines)
    {
        setTabChangesFocus(true);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                [this] { fitHeight(); });
        fitHeight();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QPlainTextEdit::resizeEvent(event);
        fitHeight();
    }

private:
    void fitHeight()
    {
        // The plain-text layout measures its height in visual lines.
        const int lines =
            qBound(minLines_, int(document()->documentLayout()->documentSize().height()), maxLines_);
        const int margins = int(document()->documentMargin() * 2) + frameWidth() * 2 +
                            contentsMargins().top() + contentsMargins().bottom();
        const int height = lines * fontMetrics().lineSpacing() + margins;
        if (height != this->height())
            setFixedHeight(height);
    }

    int minLines_;
    int maxLines_;
};

QGroupBox* section(const QString& title)
{
    auto* box = new QGroupBox(title);
    box->setFlat(false);
    return box;
}

} // namespace

SettingsView::SettingsView(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), deps_(std::move(dependencies)), faqs_(AppSettings::shared().faqEntries())
{
    setObjectName(QStringLiteral("settingsView"));
    WindowFit::keep(this);

    auto* tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("tabs"));
    const QColor ink = palette().color(QPalette::WindowText);
    tabs->addTab(buildGeneralTab(), slidersSymbol(ink), QStringLiteral("General"));
    tabs->addTab(buildBusinessTab(), briefcaseSymbol(ink), QStringLiteral("Business"));
    tabs->addTab(new StatisticsTab(deps_.choicesFile), StatisticsTab::symbol(ink),
                 QStringLiteral("Statistics"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(tabs);

    connect(&prefs(), &Preferences::changed, this, &SettingsView::redraw);
    if (deps_.accessibilitySwitch) {
        connect(deps_.accessibilitySwitch, &AccessibilitySwitch::changed, this, [this] {
            redrawAccessibility();
            // The trust test keeps its answer for a second; read it again once that has passed.
            QTimer::singleShot(1200, this, &SettingsView::redrawAccessibility);
        });
    }
    connect(&deps_.keyStore, &ApiKeyStore::changed, this, &SettingsView::redrawKey);

    for (const Pref::Key* key : std::initializer_list<const Pref::Key*>{
             &Pref::tone, &Pref::debounceMs, &Pref::minChars, &Pref::enabled, &Pref::assistantMode,
             &Pref::businessProfile, &Pref::automaticUpdateChecks})
        redraw(key->id());
    redrawKey();
    redrawAccessibility();
    redrawTest();
    fitToContents();
}

// The window grows to whatever its sections ask for at its width, so no control is ever squeezed or
// cut off when a status line appears; the user may make it larger, never too small.
void SettingsView::fitToContents()
{
    WindowFit::fit(this);
}

void SettingsView::setTrayMissing(bool missing)
{
    trayNotice_->setVisible(missing);
    fitToContents();
}

// ---- General ----------------------------------------------------------------------------------

QWidget* SettingsView::buildGeneralTab()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);

    column->addWidget(buildTrayNotice());
    auto* behavior = section(QStringLiteral("Behavior"));
    auto* form = new QFormLayout(behavior);
    form->setVerticalSpacing(4);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);

    enabled_ = new QCheckBox(QStringLiteral("Enable suggestions"));
    enabled_->setObjectName(QStringLiteral("enabledSwitch"));
    connect(enabled_, &QCheckBox::toggled, this, [](bool on) { prefs().set(Pref::enabled, on); });
    form->addRow(enabled_);

    assistantMode_ = new QCheckBox(QStringLiteral("Suggest replies in WhatsApp"));
    assistantMode_->setObjectName(QStringLiteral("assistantSwitch"));
    connect(assistantMode_, &QCheckBox::toggled, this, [](bool on) { prefs().set(Pref::assistantMode, on); });
    form->addRow(assistantMode_);

    tone_ = new QComboBox;
    tone_->setObjectName(QStringLiteral("tonePicker"));
    for (Tone tone : allTones)
        tone_->addItem(rawValue(tone), rawValue(tone));
    connect(tone_, &QComboBox::activated, this,
            [this](int index) { prefs().set(Pref::tone, tone_->itemData(index).toString()); });
    form->addRow(QStringLiteral("Tone"), tone_);

    delayLabel_ = new QLabel;
    delayLabel_->setObjectName(QStringLiteral("delayLabel"));
    delay_ = new QSlider(Qt::Horizontal);
    delay_->setObjectName(QStringLiteral("delaySlider"));
    delay_->setFixedWidth(180);
    // The slider moves in whole steps of 50 ms: its positions are step numbers.
    delay_->setRange(0, (delayMax - delayMin) / delayStep);
    delay_->setSingleStep(1);
    delay_->setPageStep(2);
    connect(delay_, &QSlider::valueChanged, this, [this](int position) {
        const int ms = delayMin + position * delayStep;
        delayLabel_->setText(delayText(ms));
        prefs().set(Pref::debounceMs, ms);
    });
    form->addRow(delayLabel_, delay_);

    minChars_ = new QSpinBox;
    minChars_->setObjectName(QStringLiteral("minCharsSpin"));
    minChars_->setRange(minCharsMin, minCharsMax);
    minChars_->setAccessibleName(QStringLiteral("Minimum characters"));
    minChars_->setKeyboardTracking(false); // typed digits count once the field is left or Enter pressed
    connect(minChars_, &QSpinBox::valueChanged, this, [](int n) {
        if (n != storedMinChars())
            prefs().set(Pref::minChars, n);
    });
    form->addRow(QStringLiteral("Minimum characters"), minChars_);

    startAtLogin_ = new QCheckBox(QStringLiteral("Start at login"));
    startAtLogin_->setObjectName(QStringLiteral("loginSwitch"));
    startAtLogin_->setChecked(Autostart::isEnabled());
    connect(startAtLogin_, &QCheckBox::toggled, this, [this](bool on) {
        if (!Autostart::setEnabled(on, deps_.program)) {
            const QSignalBlocker blocker(startAtLogin_);
            startAtLogin_->setChecked(Autostart::isEnabled());
        }
    });
    form->addRow(startAtLogin_);
    updateChecks_ = new QCheckBox(QStringLiteral("Check for updates automatically"));
    updateChecks_->setObjectName(QStringLiteral("updateChecksSwitch"));
    connect(updateChecks_, &QCheckBox::toggled, this,
            [](bool on) { prefs().set(Pref::automaticUpdateChecks, on); });
    form->addRow(updateChecks_);
    column->addWidget(behavior);

    auto* serviceChoice = new ServiceSection(deps_.background, deps_.mainQueue, deps_.serverKeyStore);
    column->addWidget(serviceChoice);
    auto* service = section(QStringLiteral("OpenRouter"));
    auto* serviceLayout = new QVBoxLayout(service);
    serviceLayout->setSpacing(4);
    auto* keyRow = new QHBoxLayout;
    auto* keyLabel = new QLabel(QStringLiteral("OpenRouter API key"));
    apiKey_ = new QLineEdit;
    apiKey_->setObjectName(QStringLiteral("apiKeyField"));
    apiKey_->setEchoMode(QLineEdit::Password);
    apiKey_->setAccessibleName(QStringLiteral("OpenRouter API key"));
    keyLabel->setBuddy(apiKey_);
    showKey_ = new QToolButton;
    showKey_->setObjectName(QStringLiteral("apiKeyShow"));
    showKey_->setCheckable(true);
    showKey_->setText(QStringLiteral("Show"));
    connect(showKey_, &QToolButton::toggled, this, [this](bool shown) {
        apiKey_->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        showKey_->setText(shown ? QStringLiteral("Hide") : QStringLiteral("Show"));
    });
    connect(apiKey_, &QLineEdit::textEdited, this, [this](const QString& text) {
        keyEdited_ = true;
        deps_.keyStore.store(text);
        if (testResult_) { // it spoke of the key that was there before
            testResult_.reset();
            redrawTest();
        }
    });
    keyRow->addWidget(keyLabel);
    keyRow->addWidget(apiKey_, 1);
    keyRow->addWidget(showKey_);
    serviceLayout->addLayout(keyRow);
    keyStatus_ = new QLabel;
    keyStatus_->setObjectName(QStringLiteral("apiKeyStatus"));
    keyStatus_->setWordWrap(true);
    keyStatus_->setFont(caption(this));
    setColor(keyStatus_, QPalette::WindowText, secondary(this));
    serviceLayout->addWidget(keyStatus_);
    keyHint_ = new QLabel(QStringLiteral("No key yet? Create one at <a href=\"%1\">%1</a>.").arg(keysPage));
    keyHint_->setObjectName(QStringLiteral("apiKeyHint"));
    keyHint_->setWordWrap(true);
    keyHint_->setOpenExternalLinks(true);
    keyHint_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    serviceLayout->addWidget(keyHint_);
    column->addWidget(service);
    service->setVisible(serviceChoice->isOpenRouter()); // the OpenRouter key goes to OpenRouter only
    connect(serviceChoice, &ServiceSection::serviceChanged, service, &QWidget::setVisible);

    auto* status = section(QStringLiteral("Status"));
    auto* statusLayout = new QVBoxLayout(status);
    statusLayout->setSpacing(4);
    auto* trustRow = new QHBoxLayout;
    trustRow->setSpacing(6);
    auto* trustIcon = iconLabel(checkmarkCircle(), QStringLiteral("accessibilityIcon"));
    accessibility_ = new QLabel;
    accessibility_->setObjectName(QStringLiteral("accessibilityLabel"));
    trustRow->addWidget(trustIcon);
    trustRow->addWidget(accessibility_, 1);
    statusLayout->addLayout(trustRow);
    accessibilityHint_ = new QLabel(QStringLiteral(
        "Turn on accessibility with \u201cGrant Accessibility Access\u2026\u201d in the Scrivlo menu, or in "
        "your desktop\u2019s accessibility settings."));
    accessibilityHint_->setObjectName(QStringLiteral("accessibilityHint"));
    accessibilityHint_->setWordWrap(true);
    accessibilityHint_->setFont(caption(this));
    setColor(accessibilityHint_, QPalette::WindowText, secondary(this));
    statusLayout->addWidget(accessibilityHint_);
    sessionHint_ = new QLabel;
    sessionHint_->setObjectName(QStringLiteral("sessionHint"));
    sessionHint_->setWordWrap(true);
    sessionHint_->setFont(caption(this));
    sessionHint_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setColor(sessionHint_, QPalette::WindowText, orange);
    statusLayout->addWidget(sessionHint_);

    auto* testRow = new QHBoxLayout;
    testButton_ = new QPushButton;
    testButton_->setObjectName(QStringLiteral("testButton"));
    testButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(testButton_, &QPushButton::clicked, this, &SettingsView::runTest);
    testResultLabel_ = new QLabel;
    testResultLabel_->setObjectName(QStringLiteral("testResult"));
    testResultLabel_->setFont(caption(this));
    testResultLabel_->setWordWrap(true);
    testResultLabel_->setMaximumHeight(QFontMetrics(testResultLabel_->font()).lineSpacing() * 2 + 2);
    testResultLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    testRow->addWidget(testButton_);
    testRow->addWidget(testResultLabel_, 1);
    testRow->addStretch(); // keeps the button at the leading edge while there is no result
    statusLayout->addLayout(testRow);
    column->addWidget(status);
    column->addStretch(1);
    return page;
}

// Without a tray host the icon and its menu are nowhere: this window says so and offers what the
// menu would, the way out.
QWidget* SettingsView::buildTrayNotice()
{
    trayNotice_ = section(QStringLiteral("No tray icon"));
    trayNotice_->setObjectName(QStringLiteral("trayNotice"));
    auto* layout = new QHBoxLayout(trayNotice_);
    auto* text = new QLabel(QStringLiteral(
        "This desktop shows no tray icons, so Scrivlo has no menu here. It keeps working; start Scrivlo "
        "again from your application menu to open this window. On GNOME, the AppIndicator extension "
        "(package gnome-shell-extension-appindicator) shows the icon."));
    text->setObjectName(QStringLiteral("trayNoticeText"));
    text->setWordWrap(true);
    auto* quit = new QPushButton(QStringLiteral("Quit Scrivlo"));
    quit->setObjectName(QStringLiteral("quitButton"));
    connect(quit, &QPushButton::clicked, this, &SettingsView::quitRequested);
    layout->addWidget(text, 1);
    layout->addWidget(quit, 0, Qt::AlignVCenter);
    trayNotice_->hide();
    return trayNotice_;
}

// ---- Business ---------------------------------------------------------------------------------

QWidget* SettingsView::buildBusinessTab()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);

    auto* profileBox = section(QString());
    auto* profileLayout = new QVBoxLayout(profileBox);
    profileLayout->setSpacing(4);
    auto* intro = new QLabel(QStringLiteral("My business (used to write replies in your voice):"));
    intro->setFont(sized(this, 12));
    profileLayout->addWidget(intro);
    businessProfile_ = new QPlainTextEdit;
    businessProfile_->setObjectName(QStringLiteral("profileEditor"));
    businessProfile_->setFont(sized(this, 12));
    businessProfile_->setFixedHeight(80);
    businessProfile_->setAccessibleName(QStringLiteral("My business"));
    businessProfile_->setTabChangesFocus(true);
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.15);
    businessProfile_->setFrameShape(QFrame::NoFrame);
    businessProfile_->setStyleSheet(
        QStringLiteral("QPlainTextEdit#profileEditor { border: 1px solid %1; border-radius: 6px; }")
            .arg(border.name(QColor::HexArgb)));
    intro->setBuddy(businessProfile_);
    connect(businessProfile_, &QPlainTextEdit::textChanged, this,
            [this] { prefs().set(Pref::businessProfile, businessProfile_->toPlainText()); });
    profileLayout->addWidget(businessProfile_);
    column->addWidget(profileBox);

    auto* faqBox =
        section(QStringLiteral("FAQs (replies answer from these and never invent what's missing)"));
    auto* faqLayout = new QVBoxLayout(faqBox);
    faqLayout->setSpacing(4);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("faqScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("faqList"));
    faqRows_ = new QVBoxLayout(list);
    faqRows_->setContentsMargins(0, 0, 0, 0);
    faqRows_->setSpacing(6);
    for (const FAQEntry& entry : faqs_)
        faqRows_->addWidget(buildFaqRow(entry));
    faqRows_->addStretch(1);
    scroll->setWidget(list);
    faqLayout->addWidget(scroll, 1);

    auto* add = new QToolButton;
    add->setObjectName(QStringLiteral("addFaq"));
    add->setText(QStringLiteral("Add FAQ"));
    add->setIcon(plusCircle(palette().color(QPalette::Highlight)));
    add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    add->setAutoRaise(true);
    connect(add, &QToolButton::clicked, this, &SettingsView::addFaq);
    faqLayout->addWidget(add, 0, Qt::AlignLeft);

    auto* footer = new QLabel(QStringLiteral(
        "What goes to the model service (OpenRouter): when you pause while typing, your draft with the "
        "conversation visible on screen and your business profile, for a rewrite; when a chat is open "
        "and your input box is empty, the visible conversation with your profile and these FAQs, for a "
        "reply draft. Nothing is sent to the chat: a suggestion goes into your input box only when you "
        "press Tab, and you send it yourself. Scrivlo keeps no draft or conversation."));
    footer->setObjectName(QStringLiteral("faqFooter"));
    footer->setWordWrap(true);
    footer->setFont(caption(this));
    setColor(footer, QPalette::WindowText, secondary(this));
    faqLayout->addWidget(footer);
    column->addWidget(faqBox, 1);
    return page;
}

QWidget* SettingsView::buildFaqRow(const FAQEntry& entry)
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("faqRow"));
    row->setProperty("faqId", entry.id);
    auto* stack = new QVBoxLayout(row);
    stack->setContentsMargins(0, 2, 0, 2);
    stack->setSpacing(4);

    auto* top = new QHBoxLayout;
    top->setAlignment(Qt::AlignTop);
    auto* question = new QLineEdit(entry.question);
    question->setObjectName(QStringLiteral("faqQuestion"));
    question->setPlaceholderText(QStringLiteral("Question \u2014 e.g. How much is delivery?"));
    question->setFont(sized(this, 12));
    question->setAccessibleName(QStringLiteral("Question"));
    auto* remove = new QToolButton;
    remove->setObjectName(QStringLiteral("faqDelete"));
    remove->setIcon(trashSymbol(secondary(this)));
    remove->setAutoRaise(true);
    remove->setAccessibleName(QStringLiteral("Delete FAQ"));
    remove->setToolTip(QStringLiteral("Delete FAQ"));
    top->addWidget(question, 1);
    top->addWidget(remove, 0, Qt::AlignTop);
    stack->addLayout(top);

    auto* answer = new GrowingTextEdit(1, 4);
    answer->setObjectName(QStringLiteral("faqAnswer"));
    answer->setFont(sized(this, 12));
    answer->setPlainText(entry.answer);
    answer->setPlaceholderText(QStringLiteral("Answer"));
    answer->setAccessibleName(QStringLiteral("Answer"));
    stack->addWidget(answer);

    const QUuid id = entry.id;
    connect(question, &QLineEdit::textEdited, this,
            [this, id](const QString& text) { editFaq(id, &text, nullptr); });
    connect(answer, &QPlainTextEdit::textChanged, this, [this, id, answer] {
        const QString text = answer->toPlainText();
        editFaq(id, nullptr, &text);
    });
    connect(remove, &QToolButton::clicked, this, [this, id] { deleteFaq(id); });
    return row;
}

void SettingsView::addFaq()
{
    const FAQEntry entry;
    faqs_.append(entry);
    // Rows sit above the stretch at the end of the list.
    faqRows_->insertWidget(faqRows_->count() - 1, buildFaqRow(entry));
    saveFaqs();
}

void SettingsView::deleteFaq(const QUuid& id)
{
    faqs_.removeIf([&](const FAQEntry& entry) { return entry.id == id; });
    for (int i = faqRows_->count() - 1; i >= 0; --i) {
        QWidget* row = faqRows_->itemAt(i)->widget();
        if (row && row->property("faqId").toUuid() == id) {
            faqRows_->removeWidget(row);
            row->deleteLater();
        }
    }
    saveFaqs();
}

void SettingsView::editFaq(const QUuid& id, const QString* question, const QString* answer)
{
    bool edited = false;
    for (FAQEntry& entry : faqs_) {
        if (entry.id != id)
            continue;
        if (question && entry.question != *question) {
            entry.question = *question;
            edited = true;
        }
        if (answer && entry.answer != *answer) {
            entry.answer = *answer;
            edited = true;
        }
    }
    if (edited)
        saveFaqs();
}

void SettingsView::saveFaqs()
{
    AppSettings::shared().setFaqEntries(faqs_);
}

// ---- redrawing from the store -----------------------------------------------------------------

void SettingsView::redraw(const QString& key)
{
    if (key == Pref::enabled.id()) {
        const QSignalBlocker blocker(enabled_);
        enabled_->setChecked(prefs().get(Pref::enabled));
    } else if (key == Pref::assistantMode.id()) {
        const QSignalBlocker blocker(assistantMode_);
        assistantMode_->setChecked(prefs().get(Pref::assistantMode));
    } else if (key == Pref::automaticUpdateChecks.id()) {
        const QSignalBlocker blocker(updateChecks_);
        updateChecks_->setChecked(prefs().get(Pref::automaticUpdateChecks));
    } else if (key == Pref::tone.id()) {
        // A stored text that is no tone shows no selection until the user picks one.
        const QSignalBlocker blocker(tone_);
        tone_->setCurrentIndex(tone_->findData(storedTone()));
    } else if (key == Pref::debounceMs.id()) {
        const int ms = storedDelay();
        const QSignalBlocker blocker(delay_);
        delay_->setValue(qRound(double(qBound(delayMin, ms, delayMax) - delayMin) / delayStep));
        delayLabel_->setText(delayText(ms));
    } else if (key == Pref::minChars.id()) {
        const int n = storedMinChars();
        const QSignalBlocker blocker(minChars_);
        minChars_->setValue(n);
    } else if (key == Pref::businessProfile.id()) {
        const QString profile = prefs().get(Pref::businessProfile);
        if (businessProfile_->toPlainText() != profile) { // our own writes come back equal
            const QSignalBlocker blocker(businessProfile_);
            businessProfile_->setPlainText(profile);
        }
    }
}

void SettingsView::redrawAccessibility()
{
    const bool trusted = deps_.isTrusted && deps_.isTrusted();
    auto* icon = findChild<QLabel*>(QStringLiteral("accessibilityIcon"));
    icon->setPixmap((trusted ? checkmarkCircle() : warningTriangle()).pixmap(16, 16));
    accessibility_->setText(trusted ? QStringLiteral("Accessibility access granted")
                                    : QStringLiteral("Accessibility access required"));
    setColor(accessibility_, QPalette::WindowText, trusted ? green : orange);
    accessibilityHint_->setVisible(!trusted);
    const QString advice = deps_.sessionAdvice ? deps_.sessionAdvice() : QString();
    sessionHint_->setText(advice);
    sessionHint_->setVisible(!advice.isEmpty());
    fitToContents();
}

void SettingsView::redrawKey()
{
    const ApiKeyStore& store = deps_.keyStore;
    const ApiKeyStore::State state = store.state();
    apiKey_->setEnabled(state == ApiKeyStore::State::ready);
    showKey_->setEnabled(state == ApiKeyStore::State::ready);
    if (state == ApiKeyStore::State::ready && !keyEdited_ && apiKey_->text() != store.key())
        apiKey_->setText(store.key());

    QString status;
    switch (state) {
    case ApiKeyStore::State::loading:
        status = QStringLiteral("Reading the keyring\u2026");
        break;
    case ApiKeyStore::State::ready:
        status = store.error().isEmpty()
                     ? QStringLiteral("Kept in your desktop keyring, never in the settings file.")
                     : QStringLiteral("Could not save the key in the keyring: ") + store.error();
        break;
    case ApiKeyStore::State::unavailable:
        status = QStringLiteral(
            "No keyring service is running, so the key cannot be kept here. Scrivlo uses "
            "the OPENROUTER_API_KEY environment variable or the \"openRouterAPIKey\" setting.");
        apiKey_->setPlaceholderText(QStringLiteral("No keyring available"));
        break;
    }
    keyStatus_->setText(status);
    keyHint_->setVisible(AppSettings::shared().apiKey().trimmed().isEmpty()); // from any source
    fitToContents();
}

void SettingsView::redrawTest()
{
    testButton_->setText(testing_ ? QStringLiteral("Testing\u2026") : QStringLiteral("Test AI connection"));
    testButton_->setEnabled(!testing_);
    testResultLabel_->setVisible(testResult_.has_value());
    if (testResult_) {
        testResultLabel_->setText(*testResult_);
        setColor(testResultLabel_, QPalette::WindowText, testResult_->startsWith(u'\u2713') ? green : red);
    }
    fitToContents();
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    redrawAccessibility();
}

void SettingsView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    showKey_->setChecked(false); // a key shown on request is masked again once the window closes
}

// ---- the connection test ----------------------------------------------------------------------

void SettingsView::runTest()
{
    if (testing_)
        return; // one test at a time
    testing_ = true;
    testResult_.reset();
    redrawTest();
    ConnectionTest::runInBackground(deps_.background, deps_.mainQueue, this,
                                    [this](const QString& result) { finishTest(result); });
}

void SettingsView::finishTest(const QString& result)
{
    testResult_ = result;
    testing_ = false;
    redrawTest();
    Q_EMIT testFinished();
}
