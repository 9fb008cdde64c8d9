#pragma once

#include "platform/MainQueue.h"

#include <QGroupBox>

class ApiKeyStore;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QWidget;

// The settings window's choice of model service: OpenRouter, or an OpenAI-compatible server with
// its address, its optional key and the model picked from the list the server gives. Every control
// writes its preferences key at once, except the key: it goes to its keyring item through
// `serverKey` (without a store, as without a keyring, the key field is off). The model list is
// read in the background.
class ServiceSection : public QGroupBox {
    Q_OBJECT
public:
    ServiceSection(Background& background, MainQueue& mainQueue, ApiKeyStore* serverKey,
                   QWidget* parent = nullptr);

    bool isOpenRouter() const;
    // Reads the server's model list again (the Refresh button).
    void refreshModels();
    bool loadingModels() const { return loading_; }

Q_SIGNALS:
    // The service changed (here or elsewhere); the OpenRouter key row matters only for OpenRouter.
    void serviceChanged(bool openRouter);
    void modelsLoaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw(const QString& key);
    void redrawAddressHint();
    void redrawKey();
    void showModels(const QStringList& models, const QString& error);
    void redrawModelPicker();

    Background& background_;
    MainQueue& mainQueue_;
    ApiKeyStore* keyStore_;
    bool keyEdited_ = false; // the field then shows what was typed, not the keyring's first answer
    int generation_ = 0;     // a list read for an older address or key is dropped
    bool loading_ = false;
    QStringList models_;

    QComboBox* service_ = nullptr;
    QWidget* serverRows_ = nullptr;
    QLineEdit* address_ = nullptr;
    QLabel* addressHint_ = nullptr;
    QLineEdit* key_ = nullptr;
    QLabel* keyStatus_ = nullptr;
    QComboBox* model_ = nullptr;
    QToolButton* refresh_ = nullptr;
    QLabel* modelStatus_ = nullptr;
};
