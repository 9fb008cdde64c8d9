#include "FakeDesktop.h"

#include "core/Graphemes.h"

#include <QUrl>

#include <algorithm>
#include <utility>

namespace {

const QString pathPrefix = QStringLiteral("/fake/");

bool isTextRole(const QString& role)
{
    static const QStringList roles = {QStringLiteral("AXTextField"), QStringLiteral("AXTextArea"),
                                      QStringLiteral("AXComboBox"), QStringLiteral("AXSearchField"),
                                      QStringLiteral("AXSecureTextField")};
    return roles.contains(role);
}

QString keyName(KeySynth::Key key, KeySynth::Modifiers modifiers)
{
    QString name;
    if (modifiers & KeySynth::Modifier::control)
        name += QStringLiteral("ctrl+");
    if (modifiers & KeySynth::Modifier::shift)
        name += QStringLiteral("shift+");
    if (modifiers & KeySynth::Modifier::alt)
        name += QStringLiteral("alt+");
    if (modifiers & KeySynth::Modifier::super)
        name += QStringLiteral("super+");
    switch (key) {
    case KeySynth::Key::a:
        return name + QStringLiteral("a");
    case KeySynth::Key::v:
        return name + QStringLiteral("v");
    case KeySynth::Key::tab:
        return name + QStringLiteral("tab");
    case KeySynth::Key::escape:
        return name + QStringLiteral("escape");
    case KeySynth::Key::returnKey:
        return name + QStringLiteral("return");
    }
    return name;
}

} // namespace

// ---- FakeDesktop -------------------------------------------------------------------------------

FakeDesktop::FakeDesktop(FakeBackground::Mode mode) : background(mode)
{
}

int FakeDesktop::newNode(qint32 pid, int parent, const QString& role)
{
    const int id = nextId_++;
    Node& created = nodes_[id];
    created.pid = pid;
    created.parent = parent;
    created.role = role;
    if (Node* up = node(parent))
        up->children.append(id);
    return id;
}

FakeDesktop::Node* FakeDesktop::node(int id)
{
    auto found = nodes_.find(id);
    return found == nodes_.end() ? nullptr : &found->second;
}

FakeDesktop::Node* FakeDesktop::node(const AXElement& element)
{
    if (!element.path.startsWith(pathPrefix))
        return nullptr;
    Node* found = node(element.path.mid(pathPrefix.size()).toInt());
    return found && found->alive ? found : nullptr;
}

int FakeDesktop::windowOf(int id)
{
    const Node* current = node(id);
    int at = current ? current->parent : 0;
    while (const Node* up = node(at)) {
        if (up->role == QStringLiteral("AXWindow"))
            return at;
        at = up->parent;
    }
    return 0;
}

FakeApp FakeDesktop::app(const QString& identifier, const QString& name)
{
    const qint32 pid = nextPid_++;
    const int element = newNode(pid, 0, QStringLiteral("AXApplication"));
    nodes_[element].title = name;
    apps_[pid] = App{identifier, name, element, {}};
    return FakeApp(this, pid);
}

FakeBrowserTab FakeDesktop::browser(const QString& identifier, const QString& url, const QString& title)
{
    FakeBrowserTab tab;
    tab.app = app(identifier, identifier.contains(QStringLiteral("firefox")) ? QStringLiteral("Firefox")
                                                                             : QStringLiteral("Chromium"));
    tab.window = tab.app.window(title);
    tab.toolbar = tab.window.add(QStringLiteral("tool bar")).setFrame(0, 0, 1920, 80);
    tab.webArea = tab.window.add(QStringLiteral("AXWebArea")).setFrame(0, 80, 1920, 1000).setUrl(url);
    return tab;
}

FakeChatPage FakeDesktop::chatColumn(FakeBrowserTab base, const FakeElement& root)
{
    FakeChatPage page;
    static_cast<FakeBrowserTab&>(page) = base;
    FakeElement container = root;
    page.chatList = container.add(QStringLiteral("list")).setFrame(0, 80, 280, 1000);
    page.column = container.add(QStringLiteral("section")).setFrame(300, 80, 600, 1000);
    return page;
}

FakeChatPage FakeDesktop::chromeChat(const QString& host)
{
    const FakeBrowserTab tab =
        browser(QStringLiteral("org.chromium.Chromium"), QStringLiteral("https://%1/").arg(host),
                QStringLiteral("WhatsApp - Chromium"));
    return chatColumn(tab, tab.webArea);
}

FakeChatPage FakeDesktop::nativeWhatsApp()
{
    FakeBrowserTab base;
    base.app = app(QStringLiteral("net.whatsapp.WhatsApp"), QStringLiteral("WhatsApp"));
    base.window = base.app.window(QStringLiteral("WhatsApp"));
    return chatColumn(base, base.window);
}

std::optional<FakeElement> FakeDesktop::focused() const
{
    if (focusedId_ == 0)
        return std::nullopt;
    return FakeElement(const_cast<FakeDesktop*>(this), focusedId_);
}

void FakeDesktop::runFor(double seconds, double step)
{
    // Whole milliseconds, so steps add up to exactly `seconds`.
    const qint64 total = qRound64(seconds * 1000);
    const qint64 stride = std::max<qint64>(1, qRound64(step * 1000));
    for (qint64 elapsed = 0; elapsed < total; elapsed += stride) {
        queue.runDue();
        clock.advance(double(std::min(stride, total - elapsed)) / 1000.0);
    }
    queue.runDue();
}

// ---- FakeElement -------------------------------------------------------------------------------

FakeElement& FakeElement::setRole(const QString& role)
{
    auto& n = desk_->nodes_.at(id_);
    n.role = role;
    return *this;
}
FakeElement& FakeElement::setValue(const QString& value)
{
    auto& n = desk_->nodes_.at(id_);
    n.value = value;
    return *this;
}
FakeElement& FakeElement::clearValue()
{
    auto& n = desk_->nodes_.at(id_);
    n.value.reset();
    return *this;
}
FakeElement& FakeElement::setSettable(bool settable)
{
    auto& n = desk_->nodes_.at(id_);
    n.settable = settable;
    return *this;
}
FakeElement& FakeElement::setFrame(const QRectF& frame)
{
    auto& n = desk_->nodes_.at(id_);
    n.frame = frame;
    return *this;
}
FakeElement& FakeElement::clearFrame()
{
    auto& n = desk_->nodes_.at(id_);
    n.frame.reset();
    return *this;
}
FakeElement& FakeElement::setTitle(const QString& title)
{
    auto& n = desk_->nodes_.at(id_);
    n.title = title;
    return *this;
}
FakeElement& FakeElement::setUrl(const QString& url)
{
    auto& n = desk_->nodes_.at(id_);
    n.url = url;
    return *this;
}
FakeElement& FakeElement::setPlaceholder(const QString& placeholder)
{
    auto& n = desk_->nodes_.at(id_);
    n.placeholder = placeholder;
    return *this;
}
FakeElement& FakeElement::setRejectsWrites(bool rejects)
{
    auto& n = desk_->nodes_.at(id_);
    n.rejectsWrites = rejects;
    return *this;
}
FakeElement& FakeElement::setIgnoresWrites(bool ignores)
{
    auto& n = desk_->nodes_.at(id_);
    n.ignoresWrites = ignores;
    return *this;
}
FakeElement& FakeElement::setRefusesCaret(bool refuses)
{
    auto& n = desk_->nodes_.at(id_);
    n.refusesCaret = refuses;
    return *this;
}

FakeElement& FakeElement::setUnreadable(const QString& attribute, bool unreadable)
{
    auto& n = desk_->nodes_.at(id_);
    if (unreadable)
        n.unreadable.insert(attribute);
    else
        n.unreadable.remove(attribute);
    return *this;
}

FakeElement& FakeElement::setRawAttribute(const QString& attribute, const AXValue& value)
{
    auto& n = desk_->nodes_.at(id_);
    n.raw.insert(attribute, value);
    return *this;
}

FakeElement& FakeElement::setWriteTransform(std::function<QString(const QString&)> transform)
{
    auto& n = desk_->nodes_.at(id_);
    n.writeTransform = std::move(transform);
    return *this;
}

FakeElement& FakeElement::focus()
{
    desk_->focusedId_ = id_;
    auto& n = desk_->nodes_.at(id_);
    desk_->focusedWindowId_ = n.role == QStringLiteral("AXWindow") ? id_ : desk_->windowOf(id_);
    if (const int window = desk_->focusedWindowId_) {
        auto app = desk_->apps_.find(n.pid);
        if (app != desk_->apps_.end())
            desk_->nodes_.at(app->second.element).focusedWindow = window;
    }
    return *this;
}

void FakeElement::remove()
{
    auto& n = desk_->nodes_.at(id_);
    n.alive = false;
    if (FakeDesktop::Node* up = desk_->node(n.parent))
        up->children.removeAll(id_);
}

FakeElement FakeElement::add(const QString& role)
{
    auto& n = desk_->nodes_.at(id_);
    return FakeElement(desk_, desk_->newNode(n.pid, id_, role));
}

FakeElement FakeElement::addText(const QString& text, const QRectF& frame)
{
    return add(QStringLiteral("AXStaticText")).setValue(text).setFrame(frame);
}

FakeElement FakeElement::addField(const QString& role, const QString& value, const QRectF& frame)
{
    return add(role).setValue(value).setFrame(frame).setSettable(true);
}

std::optional<QString> FakeElement::value() const
{
    auto& n = desk_->nodes_.at(id_);
    return n.value;
}
std::optional<QRectF> FakeElement::frame() const
{
    auto& n = desk_->nodes_.at(id_);
    return n.frame;
}
QString FakeElement::role() const
{
    auto& n = desk_->nodes_.at(id_);
    return n.role;
}
qint32 FakeElement::pid() const
{
    auto& n = desk_->nodes_.at(id_);
    return n.pid;
}

FakeElement FakeElement::parent() const
{
    auto& n = desk_->nodes_.at(id_);
    return n.parent ? FakeElement(desk_, n.parent) : FakeElement();
}

QList<FakeElement> FakeElement::children() const
{
    auto& n = desk_->nodes_.at(id_);
    QList<FakeElement> list;
    for (int child : n.children)
        list.append(FakeElement(desk_, child));
    return list;
}

AXElement FakeElement::ax() const
{
    if (!desk_)
        return AXElement{};
    auto& n = desk_->nodes_.at(id_);
    return AXElement{QStringLiteral(":fake.%1").arg(n.pid), pathPrefix + QString::number(id_), nullptr};
}

// ---- FakeApp -----------------------------------------------------------------------------------

FakeElement FakeApp::element() const
{
    return FakeElement(desk_, desk_->apps_.at(pid_).element);
}

FakeElement FakeApp::window(const QString& title, const QRectF& frame)
{
    FakeElement created = element().add(QStringLiteral("AXWindow")).setTitle(title).setFrame(frame);
    setFocusedWindow(created);
    return created;
}

FakeApp& FakeApp::setWindowClass(const QStringList& windowClass)
{
    desk_->apps_.at(pid_).windowClass = windowClass;
    return *this;
}

FakeApp& FakeApp::setIdentifier(const QString& identifier)
{
    desk_->apps_.at(pid_).identifier = identifier;
    return *this;
}

FakeApp& FakeApp::setName(const QString& name)
{
    desk_->apps_.at(pid_).name = name;
    return *this;
}

FakeApp& FakeApp::setFocusedWindow(const FakeElement& window)
{
    desk_->nodes_.at(desk_->apps_.at(pid_).element).focusedWindow = window.isValid() ? window.id() : 0;
    return *this;
}

// ---- Scenes ------------------------------------------------------------------------------------

FakeElement FakeBrowserTab::addressBar(const QString& value)
{
    return toolbar.addField(QStringLiteral("AXTextField"), value, QRectF(100, 20, 1200, 36));
}

FakeElement FakeBrowserTab::field(const QString& role, const QString& value, const QRectF& frame)
{
    return webArea.addField(role, value, frame);
}

namespace {

double bubbleWidth(const QString& text)
{
    return std::clamp(60.0 + 7.5 * double(Graphemes::count(text)), 100.0, 420.0);
}

} // namespace

FakeElement FakeChatPage::received(const QString& text, const QString& time)
{
    const double width = bubbleWidth(text);
    FakeElement bubble = column.add(QStringLiteral("section")).setFrame(310, nextRow, width, 40);
    bubble.addText(text, QRectF(318, nextRow + 6, width - 60, 20));
    bubble.addText(time, QRectF(310 + width - 44, nextRow + 22, 36, 14));
    nextRow += 50;
    return bubble;
}

FakeElement FakeChatPage::sent(const QString& text, const QString& time)
{
    const double width = bubbleWidth(text);
    const double left = 890 - width;
    FakeElement bubble = column.add(QStringLiteral("section")).setFrame(left, nextRow, width, 40);
    bubble.addText(text, QRectF(left + 8, nextRow + 6, width - 60, 20));
    bubble.addText(time, QRectF(left + width - 44, nextRow + 22, 36, 14));
    nextRow += 50;
    return bubble;
}

FakeElement FakeChatPage::dateLabel(const QString& text)
{
    FakeElement label = column.addText(text, QRectF(540, nextRow, 120, 24));
    nextRow += 40;
    return label;
}

FakeElement FakeChatPage::chatListItem(const QString& name)
{
    const double y = 100 + 60 * double(chatList.children().size());
    return chatList.addText(name, QRectF(12, y, 250, 20));
}

FakeElement FakeChatPage::messageBox(const QString& value)
{
    if (!box.isValid())
        box = column.addField(QStringLiteral("AXTextArea"), value, QRectF(300, 960, 600, 40))
                  .setSettable(false)
                  .setPlaceholder(QStringLiteral("Type a message"));
    box.setValue(value);
    return box.focus();
}

// ---- FakeAccessibility -------------------------------------------------------------------------

std::optional<AXElement> FakeAccessibility::focusedElement()
{
    ++reads[QStringLiteral("AXFocusedUIElement")];
    if (!trusted)
        return std::nullopt;
    const std::optional<FakeElement> focused = desk_.focused();
    if (!focused || !desk_.node(focused->ax()))
        return std::nullopt;
    return focused->ax();
}

std::optional<quint64> FakeAccessibility::changeCount(const AXElement&, const AXElement& leftOut)
{
    if (!changes)
        return std::nullopt;
    quint64 count = *changes;
    for (const FakeElement& source : std::as_const(changeSources)) {
        FakeElement at = source;
        while (at.isValid() && !(at.ax() == leftOut))
            at = at.parent();
        count += at.isValid() ? 0 : 1;
    }
    return count;
}

void FakeAccessibility::holdCalls(const AXElement& element, int milliseconds)
{
    if (const FakeDesktop::Node* n = desk_.node(element); n && waitsWhileFetching)
        heldUntil.insert(n->pid, desk_.clock.now().addMSecs(milliseconds));
}

void FakeAccessibility::releaseCalls(const AXElement& element)
{
    if (const FakeDesktop::Node* n = desk_.node(element))
        heldUntil.remove(n->pid);
}

std::optional<AXValue> FakeAccessibility::readAttribute(const AXElement& element, AXAttribute attribute)
{
    const QString name = axAttributeName(attribute);
    if (const FakeDesktop::Node* held = desk_.node(element);
        held && heldUntil.contains(held->pid) && desk_.clock.now() < heldUntil.value(held->pid)) {
        ++heldReads;
        return std::nullopt;
    }
    ++reads[name];
    FakeDesktop::Node* n = trusted ? desk_.node(element) : nullptr;
    if (!n || n->unreadable.contains(name))
        return std::nullopt;
    if (n->raw.contains(name))
        return n->raw.value(name);
    auto asElement = [&](int id) -> std::optional<AXValue> {
        const FakeDesktop::Node* target = desk_.node(id);
        if (!target || !target->alive)
            return std::nullopt;
        return FakeElement(&desk_, id).ax();
    };
    auto given = [](const auto& value) -> std::optional<AXValue> {
        return value ? std::optional<AXValue>(*value) : std::nullopt;
    };
    switch (attribute) {
    case AXAttribute::Role:
        return n->role.isEmpty() ? std::nullopt : std::optional<AXValue>(n->role);
    case AXAttribute::Value:
        return given(n->value);
    case AXAttribute::Parent:
        return asElement(n->parent);
    case AXAttribute::Children: {
        QList<AXElement> list;
        for (int child : n->children)
            list.append(FakeElement(&desk_, child).ax());
        return list;
    }
    case AXAttribute::Position:
        return n->frame ? std::optional<AXValue>(n->frame->topLeft()) : std::nullopt;
    case AXAttribute::Size:
        return n->frame ? std::optional<AXValue>(n->frame->size()) : std::nullopt;
    case AXAttribute::Window:
        return asElement(desk_.windowOf(element.path.mid(pathPrefix.size()).toInt()));
    case AXAttribute::FocusedWindow:
        return asElement(n->focusedWindow);
    case AXAttribute::Title:
        return given(n->title);
    case AXAttribute::URL:
        return n->url ? std::optional<AXValue>(QUrl(*n->url)) : std::nullopt;
    case AXAttribute::NumberOfCharacters:
        return n->value ? std::optional<AXValue>(double(Graphemes::count(*n->value))) : std::nullopt;
    case AXAttribute::PlaceholderValue:
        return given(n->placeholder);
    case AXAttribute::InsertionPointPosition:
    case AXAttribute::SelectedTextRange:
        return std::nullopt; // read raw only
    }
    return std::nullopt;
}

std::optional<QList<AXWalkNode>>
FakeAccessibility::beginTreeRead(const AXElement& root, const AXElement& skipped, int maxNodes, int maxDepth)
{
    ++treeReads;
    if (!bulkTreeReads || !desk_.node(root))
        return std::nullopt;
    QList<AXWalkNode> order;
    std::function<void(int, int)> visit = [&](int id, int depth) {
        if (order.size() >= maxNodes || depth > maxDepth)
            return;
        const FakeDesktop::Node* n = desk_.node(id);
        const AXElement element = FakeElement(&desk_, id).ax();
        order.append({element, depth, depth > 0 ? walkRoleNamed(n->role) : AXWalkRole::other});
        if (element == skipped)
            return;
        for (auto child = n->children.crbegin(); child != n->children.crend(); ++child)
            visit(*child, depth + 1);
    };
    visit(root.path.mid(pathPrefix.size()).toInt(), 0);
    partsSent_ = 0;
    unsentOrder_ = order;
    return continueTreeRead();
}

std::optional<QList<AXWalkNode>> FakeAccessibility::continueTreeRead()
{
    if (bulkPartsAnswered && partsSent_ >= *bulkPartsAnswered)
        return std::nullopt;
    ++partsSent_;
    const qsizetype size = bulkPartSize > 0 ? bulkPartSize : unsentOrder_.size();
    QList<AXWalkNode> part = unsentOrder_.mid(0, size);
    unsentOrder_ = unsentOrder_.mid(part.size());
    return part;
}

namespace {

// What the fake's fields take: a text and the caret.
bool writable(AXAttribute attribute)
{
    switch (attribute) {
    case AXAttribute::Value:
    case AXAttribute::SelectedTextRange:
        return true;
    case AXAttribute::Role:
    case AXAttribute::Parent:
    case AXAttribute::Children:
    case AXAttribute::Position:
    case AXAttribute::Size:
    case AXAttribute::Window:
    case AXAttribute::URL:
    case AXAttribute::FocusedWindow:
    case AXAttribute::Title:
    case AXAttribute::NumberOfCharacters:
    case AXAttribute::PlaceholderValue:
    case AXAttribute::InsertionPointPosition:
        return false;
    }
    return false;
}

} // namespace

bool FakeAccessibility::isSettable(const AXElement& element, AXAttribute attribute)
{
    ++reads[QStringLiteral("settable ") + axAttributeName(attribute)];
    const FakeDesktop::Node* n = trusted ? desk_.node(element) : nullptr;
    if (!n || n->unreadable.contains(QStringLiteral("settable")))
        return false;
    return writable(attribute) && n->settable;
}

bool FakeAccessibility::writeAttribute(const AXElement& element, AXAttribute attribute, const AXValue& value)
{
    const QString name = axAttributeName(attribute);
    FakeDesktop::Node* n = trusted ? desk_.node(element) : nullptr;
    if (!n || !n->settable || n->rejectsWrites || !writable(attribute))
        return false;
    if (attribute == AXAttribute::Value) {
        const QString* text = std::get_if<QString>(&value);
        if (!text)
            return false;
        if (!n->ignoresWrites)
            n->value = n->writeTransform ? n->writeTransform(*text) : *text;
    } else if (n->refusesCaret) {
        desk_.journal.append(QStringLiteral("refused write ") + name);
        return false;
    }
    writes.append({name, value});
    desk_.journal.append(QStringLiteral("write ") + name);
    return true;
}

qint32 FakeAccessibility::pid(const AXElement& element)
{
    const FakeDesktop::Node* n = trusted ? desk_.node(element) : nullptr;
    return n ? n->pid : 0;
}

std::optional<AXElement> FakeAccessibility::applicationElement(qint32 pid)
{
    auto app = desk_.apps_.find(pid);
    if (!trusted || app == desk_.apps_.end())
        return std::nullopt;
    return FakeElement(&desk_, app->second.element).ax();
}

// ---- Running applications, clipboard, keys -----------------------------------------------------

std::optional<RunningApp> FakeRunningApps::application(qint32 pid)
{
    auto app = desk_.apps_.find(pid);
    if (app == desk_.apps_.end())
        return std::nullopt;
    return RunningApp{pid, app->second.identifier, app->second.name, app->second.windowClass};
}

bool FakeRunningApps::activate(qint32 pid, const QString&)
{
    activations.append(pid);
    desk_.journal.append(QStringLiteral("activate %1").arg(pid));
    inaccessibleWindowInFront = false;
    return !activationFails && desk_.apps_.count(pid) > 0;
}

std::optional<FocusedWindow> FakeRunningApps::focusedWindow()
{
    if (!knowsFocusedWindow)
        return std::nullopt;
    const FakeDesktop::Node* window = desk_.node(desk_.focusedWindowId_);
    if (!window || !window->alive)
        return FocusedWindow{};
    return FocusedWindow{quint64(desk_.focusedWindowId_), window->pid};
}

bool FakeRunningApps::isActive(qint32 pid, const QString& windowTitle)
{
    const std::optional<FakeElement> focused = desk_.focused();
    if (inaccessibleWindowInFront || !focused || focused->pid() != pid)
        return false;
    const FakeDesktop::Node* window = desk_.node(desk_.windowOf(focused->id()));
    return windowTitle.isEmpty() || (window && window->title == windowTitle);
}

void FakePasteboard::save(std::function<void(Saved)> done)
{
    desk_.journal.append(QStringLiteral("clipboard save"));
    done(unreadable ? Saved() : Saved(items));
}

void FakePasteboard::putString(const QString& text, std::function<void()> fetched)
{
    desk_.journal.append(QStringLiteral("clipboard put"));
    items = {{QStringLiteral("text/plain"), text.toUtf8()}};
    fetched_ = std::move(fetched);
}

void FakePasteboard::restore(const Items& saved)
{
    desk_.journal.append(QStringLiteral("clipboard restore"));
    items = saved;
    fetched_ = nullptr;
}

QString FakePasteboard::text() const
{
    for (const auto& item : items) {
        if (item.first == QStringLiteral("text/plain"))
            return QString::fromUtf8(item.second);
    }
    return {};
}

QString FakePasteboard::fetch()
{
    desk_.journal.append(QStringLiteral("clipboard fetch"));
    if (fetched_)
        fetched_();
    return text();
}

bool FakeKeySynth::post(Key key, Modifiers modifiers)
{
    if (fails)
        return false;
    pressed.append({key, modifiers});
    desk_.journal.append(QStringLiteral("key ") + keyName(key, modifiers));
    // A focused text field reacts the way a real one does to select-all and paste.
    const bool control = modifiers == Modifiers(Modifier::control);
    FakeDesktop::Node* target = desk_.focusedId_ ? desk_.node(desk_.focusedId_) : nullptr;
    const bool editable = target && target->alive && (isTextRole(target->role) || target->settable);
    if (control && key == Key::a) {
        selectAll_ = editable;
        return true;
    }
    if (control && key == Key::v && editable) {
        heldPaste_ = desk_.focusedId_;
        if (!holdsPaste)
            deliverPaste();
        return true;
    }
    selectAll_ = false;
    return true;
}

void FakeKeySynth::deliverPaste()
{
    FakeDesktop::Node* target = desk_.node(std::exchange(heldPaste_, 0));
    if (!target || !target->alive)
        return;
    const QString clip = desk_.pasteboard.fetch();
    target->value = selectAll_ ? clip : target->value.value_or(QString()) + clip;
    selectAll_ = false;
}

// The caret is at the end of the focused field's text; the answer comes on a later turn, as over D-Bus.
void FakeInputMethod::deleteAround(qint64 before, qint64 after, std::function<void(bool)> done)
{
    requests.append(QStringLiteral("delete %1 %2").arg(before).arg(after));
    FakeDesktop::Node* target = desk_.focusedId_ ? desk_.node(desk_.focusedId_) : nullptr;
    const bool taken = active && !refuses && target && target->alive;
    if (taken) {
        QString value = target->value.value_or(QString());
        const qint64 removed = std::min({before, qint64(value.size()), deleteLimit.value_or(before)});
        value.chop(removed);
        target->value = value;
    }
    desk_.queue.post([done = std::move(done), taken] {
        if (done)
            done(taken);
    });
}

void FakeInputMethod::commit(const QString& text, std::function<void(bool)> done)
{
    requests.append(QStringLiteral("commit ") + text);
    FakeDesktop::Node* target = desk_.focusedId_ ? desk_.node(desk_.focusedId_) : nullptr;
    const bool taken = active && !refuses && target && target->alive;
    if (taken)
        target->value = target->value.value_or(QString()) + text;
    desk_.queue.post([done = std::move(done), taken] {
        if (done)
            done(taken);
    });
}
