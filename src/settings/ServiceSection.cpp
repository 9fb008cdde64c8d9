#include "settings/ServiceSection.h"

#include "core/AppSettings.h"
#include "service/ModelService.h"
#include "service/OpenRouterClient.h"
#include "settings/ApiKeyStore.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QColor red(0xd9, 0x30, 0x25);

Preferences& prefs()
{
    return AppSettings::shared().d();
}

QLabel* caption(const QString& name)
{
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(10);
    label->setFont(font);
    return label;
}

void setInk(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// Blocks for the length of a request.
std::pair<QStringList, QString> readModels()
{
    try {
        return {OpenRouterClient::models(), QString()};
    } catch (const UserError& error) {
        return {{}, error.description()};
    } catch (const std::exception& error) {
        return {{}, QString::fromUtf8(error.what())};
    }
}

} // namespace

ServiceSection::ServiceSection(Background& background, MainQueue& mainQueue, ApiKeyStore* serverKey,
                               QWidget* parent)
    : QGroupBox(QStringLiteral("Model service"), parent), background_(background), mainQueue_(mainQueue),
      keyStore_(serverKey)
{
    setObjectName(QStringLiteral("serviceSection"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(4);

    auto* top = new QFormLayout;
    top->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    service_ = new QComboBox;
    service_->setObjectName(QStringLiteral("servicePicker"));
    service_->addItem(QStringLiteral("OpenRouter"), QLatin1String(ModelServices::openRouterId));
    service_->addItem(QStringLiteral("OpenAI-compatible server"), QLatin1String(ModelServices::compatibleId));
    connect(service_, &QComboBox::activated, this,
            [this](int index) { prefs().set(Pref::service, service_->itemData(index).toString()); });
    top->addRow(QStringLiteral("Service"), service_);
    column->addLayout(top);

    serverRows_ = new QWidget;
    auto* form = new QFormLayout(serverRows_);
    form->setContentsMargins(0, 0, 0, 0);
    form->setVerticalSpacing(4);
    address_ = new QLineEdit;
    address_->setObjectName(QStringLiteral("serverUrlField"));
    address_->setPlaceholderText(QStringLiteral("http://127.0.0.1:11434/v1"));
    address_->setAccessibleName(QStringLiteral("Server address"));
    connect(address_, &QLineEdit::textEdited, this, [](const QString& text) {
        prefs().set(Pref::serverURL, ModelServices::normalizedServerUrl(text));
    });
    connect(address_, &QLineEdit::editingFinished, this, &ServiceSection::refreshModels);
    form->addRow(QStringLiteral("Address"), address_);
    addressHint_ = caption(QStringLiteral("serverUrlHint"));
    form->addRow(addressHint_);

    key_ = new QLineEdit;
    key_->setObjectName(QStringLiteral("serverKeyField"));
    key_->setEchoMode(QLineEdit::Password);
    key_->setPlaceholderText(QStringLiteral("optional"));
    key_->setAccessibleName(QStringLiteral("Server API key"));
    connect(key_, &QLineEdit::textEdited, this, [this](const QString& text) {
        keyEdited_ = true;
        keyStore_->store(text); // the field is enabled only with a store
    });
    connect(key_, &QLineEdit::editingFinished, this, &ServiceSection::refreshModels);
    form->addRow(QStringLiteral("Key"), key_);
    keyStatus_ = caption(QStringLiteral("serverKeyStatus"));
    form->addRow(keyStatus_);

    auto* modelRow = new QHBoxLayout;
    model_ = new QComboBox;
    model_->setObjectName(QStringLiteral("serverModelPicker"));
    model_->setMinimumContentsLength(24);
    model_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    model_->setAccessibleName(QStringLiteral("Model"));
    connect(model_, &QComboBox::activated, this, [this](int index) {
        if (const QString id = model_->itemData(index).toString(); !id.isEmpty())
            prefs().set(Pref::model, id);
    });
    refresh_ = new QToolButton;
    refresh_->setObjectName(QStringLiteral("refreshModels"));
    refresh_->setText(QStringLiteral("Refresh"));
    refresh_->setToolTip(QStringLiteral("Read the server's model list again"));
    connect(refresh_, &QToolButton::clicked, this, &ServiceSection::refreshModels);
    modelRow->addWidget(model_, 1);
    modelRow->addWidget(refresh_);
    form->addRow(QStringLiteral("Model"), modelRow);
    modelStatus_ = caption(QStringLiteral("modelListStatus"));
    modelStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(modelStatus_);
    column->addWidget(serverRows_);

    connect(&prefs(), &Preferences::changed, this, &ServiceSection::redraw);
    for (const Pref::TextKey* key : {&Pref::service, &Pref::serverURL})
        redraw(key->id());
    redrawModelPicker();
    if (keyStore_)
        connect(keyStore_, &ApiKeyStore::changed, this, &ServiceSection::redrawKey);
    redrawKey();
}

bool ServiceSection::isOpenRouter() const
{
    return prefs().get(Pref::service) != QLatin1String(ModelServices::compatibleId);
}

void ServiceSection::showEvent(QShowEvent* event)
{
    QGroupBox::showEvent(event);
    if (!isOpenRouter() && models_.isEmpty() && !loading_)
        refreshModels();
}

void ServiceSection::redraw(const QString& key)
{
    if (key == Pref::service.id()) {
        const QSignalBlocker blocker(service_);
        service_->setCurrentIndex(isOpenRouter() ? 0 : 1);
        serverRows_->setVisible(!isOpenRouter());
        Q_EMIT serviceChanged(isOpenRouter());
        if (!isOpenRouter() && isVisible())
            refreshModels();
    } else if (key == Pref::serverURL.id()) {
        const QString stored = prefs().get(Pref::serverURL);
        redrawAddressHint();
        // Our own writes come back equal, and the list is read when typing ends; a change made
        // elsewhere (`scrivlo config`) is read at once.
        if (ModelServices::normalizedServerUrl(address_->text()) != stored) {
            address_->setText(stored);
            if (!isOpenRouter() && isVisible())
                refreshModels();
        }
    } else if (key == Pref::model.id()) {
        redrawModelPicker();
    }
}

// The rule is said before it is broken; a broken one says what is wrong instead.
void ServiceSection::redrawAddressHint()
{
    const QString address = prefs().get(Pref::serverURL);
    const auto problem = address.isEmpty() ? std::nullopt : ModelServices::serverAddressProblem(address);
    addressHint_->setText(problem ? *problem
                                  : QStringLiteral("Plain http only on this computer or a private network "
                                                   "(10.x, 172.16\u201331.x, 192.168.x, 169.254.x, fc00::/7, "
                                                   "fe80::/10, written as numbers); https everywhere else."));
    setInk(addressHint_, problem ? red : palette().color(QPalette::PlaceholderText));
}

// Like the OpenRouter key's row: the field shows the keyring's key once it is read, and the line
// below it where the key is kept.
void ServiceSection::redrawKey()
{
    const auto state = keyStore_ ? keyStore_->state() : ApiKeyStore::State::unavailable;
    key_->setEnabled(state == ApiKeyStore::State::ready);
    if (state == ApiKeyStore::State::ready && !keyEdited_ && key_->text() != keyStore_->key())
        key_->setText(keyStore_->key());
    switch (state) {
    case ApiKeyStore::State::loading:
        keyStatus_->setText(QStringLiteral("Reading the keyring\u2026"));
        break;
    case ApiKeyStore::State::ready:
        keyStatus_->setText(keyStore_->error().isEmpty()
                                ? QStringLiteral("Kept in your desktop keyring, never in the settings file.")
                                : QStringLiteral("Could not save the key in the keyring: ") +
                                      keyStore_->error());
        break;
    case ApiKeyStore::State::unavailable:
        keyStatus_->setText(QStringLiteral("No keyring service is running, so the key cannot be kept here. "
                                           "Scrivlo uses the \"serverAPIKey\" setting."));
        key_->setPlaceholderText(QStringLiteral("No keyring available"));
        break;
    }
    const bool failed = state == ApiKeyStore::State::ready && !keyStore_->error().isEmpty();
    setInk(keyStatus_, failed ? red : palette().color(QPalette::PlaceholderText));
}

void ServiceSection::refreshModels()
{
    if (isOpenRouter())
        return;
    const int generation = ++generation_;
    loading_ = true;
    refresh_->setEnabled(false);
    modelStatus_->setText(QStringLiteral("Reading the server\u2019s models\u2026"));
    setInk(modelStatus_, palette().color(QPalette::PlaceholderText));
    background_.run([section = QPointer<ServiceSection>(this), &mainQueue = mainQueue_, generation] {
        auto [models, error] = readModels();
        mainQueue.post([section, generation, models, error] {
            if (section && section->generation_ == generation)
                section->showModels(models, error);
        });
    });
}

void ServiceSection::showModels(const QStringList& models, const QString& error)
{
    loading_ = false;
    refresh_->setEnabled(true);
    models_ = models;
    if (!error.isEmpty()) {
        modelStatus_->setText(QStringLiteral("\u2717 ") + error);
        setInk(modelStatus_, red);
    } else {
        modelStatus_->setText(models.isEmpty() ? QStringLiteral("The server offers no models.")
                              : models.size() == 1
                                  ? QStringLiteral("1 model on the server.")
                                  : QStringLiteral("%1 models on the server.").arg(models.size()));
        setInk(modelStatus_, palette().color(QPalette::PlaceholderText));
    }
    redrawModelPicker();
    Q_EMIT modelsLoaded();
}

// The server's models, and the chosen one also when the server does not list it (any more).
void ServiceSection::redrawModelPicker()
{
    const QString chosen = prefs().get(Pref::model);
    const QSignalBlocker blocker(model_);
    model_->clear();
    for (const QString& id : models_)
        model_->addItem(id, id);
    if (!chosen.isEmpty() && !models_.contains(chosen))
        model_->insertItem(0, chosen + QStringLiteral(" (not on this server)"), chosen);
    model_->setCurrentIndex(model_->findData(chosen));
}
