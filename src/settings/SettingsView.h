#pragma once

#include "core/AppSettings.h"
#include "platform/MainQueue.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class ApiKeyStore;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class AccessibilitySwitch;
class QToolButton;
class QVBoxLayout;

// The content of the settings window: the General, Business and Statistics tabs. Every control writes its
// preferences key at once; a key changed elsewhere (the status menu) is redrawn here.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        ApiKeyStore& keyStore;
        Background& background; // runs the connection test
        MainQueue& mainQueue;
        std::function<bool()> isTrusted;                    // read each time the view is shown
        QString program;                                    // what "Start at login" starts
        AccessibilitySwitch* accessibilitySwitch = nullptr; // the status row redraws when it moves
        std::function<QString()> sessionAdvice = {};        // read each time the view is shown
        QString choicesFile = {};                           // what the Statistics tab reads
        ApiKeyStore* serverKeyStore = nullptr;              // the compatible server's key
    };

    explicit SettingsView(Dependencies dependencies, QWidget* parent = nullptr);

    // The connection test: one rewrite with the configured key and model, off the main thread.
    void runTest();
    bool testing() const { return testing_; }
    std::optional<QString> testResult() const { return testResult_; }

    // Without a tray host: the window explains it and offers Quit in place of the menu.
    void setTrayMissing(bool missing);
    // Gives the window the size its sections need at its width; it never becomes smaller.
    void fitToContents();

Q_SIGNALS:
    void testFinished();
    void quitRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildGeneralTab();
    QWidget* buildBusinessTab();
    QWidget* buildTrayNotice();
    QWidget* buildFaqRow(const FAQEntry& entry);
    void redraw(const QString& key);
    void redrawAccessibility();
    void redrawKey();
    void redrawTest();
    void finishTest(const QString& result);
    void addFaq();
    void deleteFaq(const QUuid& id);
    void editFaq(const QUuid& id, const QString* question, const QString* answer);
    void saveFaqs();

    Dependencies deps_;
    QList<FAQEntry> faqs_;
    std::optional<QString> testResult_;
    bool testing_ = false;
    bool keyEdited_ = false;

    QCheckBox* enabled_ = nullptr;
    QCheckBox* assistantMode_ = nullptr;
    QCheckBox* startAtLogin_ = nullptr;
    QCheckBox* updateChecks_ = nullptr;
    QComboBox* tone_ = nullptr;
    QLabel* delayLabel_ = nullptr;
    QSlider* delay_ = nullptr;
    QSpinBox* minChars_ = nullptr;
    QLineEdit* apiKey_ = nullptr;
    QToolButton* showKey_ = nullptr;
    QLabel* keyStatus_ = nullptr;
    QLabel* keyHint_ = nullptr;
    QGroupBox* trayNotice_ = nullptr;
    QLabel* accessibility_ = nullptr;
    QLabel* accessibilityHint_ = nullptr;
    QLabel* sessionHint_ = nullptr;
    QPushButton* testButton_ = nullptr;
    QLabel* testResultLabel_ = nullptr;
    QPlainTextEdit* businessProfile_ = nullptr;
    QVBoxLayout* faqRows_ = nullptr;
};
