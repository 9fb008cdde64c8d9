#pragma once

#include "platform/MainQueue.h"

#include <QWidget>

#include <functional>
#include <optional>

class AccessibilitySwitch;
class ApiKeyStore;
class QLabel;
class QLineEdit;
class QPushButton;

// The first start's guide: what Scrivlo does, the service key with where to get one and a test of
// it, the accessibility switch, and where to start typing. Shown once by itself, later from the menu.
class WelcomeView : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        ApiKeyStore& keyStore;
        Background& background; // runs the connection test
        MainQueue& mainQueue;
        std::function<bool()> isTrusted;
        std::function<void()> enableAccessibility;
        AccessibilitySwitch* accessibilitySwitch = nullptr; // the accessibility row redraws when it moves
    };

    explicit WelcomeView(Dependencies dependencies, QWidget* parent = nullptr);

    void runTest();
    std::optional<QString> testResult() const { return testResult_; }

Q_SIGNALS:
    void testFinished();
    void settingsRequested();
    void doneRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildKeyStep();
    QWidget* buildAccessibilityStep();
    void redrawKey();
    void redrawAccessibility();
    void redrawTest();

    Dependencies deps_;
    std::optional<QString> testResult_;
    bool testing_ = false;
    bool keyEdited_ = false;

    QLineEdit* apiKey_ = nullptr;
    QPushButton* testButton_ = nullptr;
    QLabel* testResultLabel_ = nullptr;
    QLabel* accessibility_ = nullptr;
    QPushButton* enableAccessibility_ = nullptr;
};
