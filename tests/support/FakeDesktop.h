#pragma once

// An in-memory desktop for unit tests: an accessibility tree, running applications, a clipboard,
// synthetic keys, the Tab/Esc tap, screens, a clock, a main queue and a background, all inspectable.
//
//     FakeDesktop desk;
//     FakeChatPage chat = desk.chromeChat("web.whatsapp.com");   // Chromium showing the web client
//     chat.received("Hello, do you ship to Lyon?");               // left side of the column
//     chat.dateLabel("TODAY");                                    // centred
//     chat.sent("Yes, in two days");                              // right side
//     FakeElement box = chat.messageBox("hi");                    // focused, 600 wide at x = 300
//
//     TypingMonitor monitor(desk);          // a FakeDesktop is a Desktop&
//     box.setValue("hi there");             // the user typed; change frame/role/focus the same way
//     desk.clock.advance(0.3); desk.queue.runDue();
//     EXPECT_EQ(desk.keys.pressed, ...);    // what was sent, pasted, activated
//
// Background jobs wait for desk.background.runPending(); FakeDesktop(FakeBackground::Mode::threads)
// runs each on a thread of its own instead (the monitor's streams on the loopback server).
//
// The clipboard: desk.pasteboard.unreadable (its owner does not answer); a target that takes its
// time to paste: desk.keys.holdsPaste, then desk.keys.deliverPaste(). The window in front is the
// focused element's, unless desk.apps.inaccessibleWindowInFront (a window with no accessible tree).
//
// With desk.accessibility.waitsWhileFetching, calls held by holdCalls() (the paste's target while it
// may fetch the clipboard) fail at once and are counted in desk.accessibility.heldReads.
//
// Other scenes: desk.app("org.example.Editor", "Editor").window("Notes").add("AXTextArea"),
// desk.nativeWhatsApp(), desk.browser().tab("https://example.org/", "Example"), tab.addressBar().
// Keyboard focus moves with element.focus(); desk.focusWindow(window) moves only the desktop's
// focused window (what desk.apps.focusedWindow() answers), as a switch to a terminal would.
// An element can be removed (every read of it fails), lose one attribute (unreadable), refuse or
// ignore writes, or rewrite what is written (writeTransform). Ctrl+A then Ctrl+V pastes the
// clipboard's text into the focused element, as a real field would. Every read is counted per
// attribute name in desk.accessibility.reads. With desk.accessibility.bulkTreeReads set, walks are
// answered in bulk like the AT-SPI backend does (in parts of bulkPartSize elements when set, the
// parts after the first bulkPartsAnswered failing when that is set), and the prefetch hints are
// recorded (bulkGeneration: what the backend tells of the tree's generation); with
// desk.accessibility.changes set, the backend reports that count of changes (bump it on a change,
// or append the element an event comes from to desk.accessibility.changeSources).

#include "FakeBackground.h"
#include "FakeClock.h"
#include "platform/Desktop.h"

#include <QMap>
#include <QRectF>
#include <QSet>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

class FakeDesktop;

// A handle on one node of the fake tree; cheap to copy, setters return *this for chaining.
class FakeElement {
public:
    FakeElement() = default;
    FakeElement(FakeDesktop* desk, int id) : desk_(desk), id_(id) {}

    FakeElement& setRole(const QString& role);
    FakeElement& setValue(const QString& value);
    FakeElement& clearValue(); // no AXValue at all
    FakeElement& setSettable(bool settable);
    FakeElement& setFrame(const QRectF& frame);
    FakeElement& setFrame(double x, double y, double width, double height)
    {
        return setFrame(QRectF(x, y, width, height));
    }
    FakeElement& clearFrame();
    FakeElement& setTitle(const QString& title);
    FakeElement& setUrl(const QString& url);
    FakeElement& setPlaceholder(const QString& placeholder);
    // Reads of this attribute fail ("AXParent", "AXRole", "AXPosition", ...).
    FakeElement& setUnreadable(const QString& attribute, bool unreadable = true);
    // A raw answer for one attribute, e.g. a value of the wrong kind.
    FakeElement& setRawAttribute(const QString& attribute, const AXValue& value);
    // Writes of AXValue: refused (false), or accepted and ignored, or stored as transform(text).
    FakeElement& setRejectsWrites(bool rejects = true);
    FakeElement& setIgnoresWrites(bool ignores = true);
    FakeElement& setWriteTransform(std::function<QString(const QString&)> transform);
    // Writes of AXSelectedTextRange (the caret) are refused; the refusal goes into the journal.
    FakeElement& setRefusesCaret(bool refuses = true);
    // Keyboard focus moves here (its window becomes the application's focused window and the
    // desktop's focused top-level window).
    FakeElement& focus();
    // The element goes away: every read fails, it leaves its parent's children.
    void remove();

    // A new child at the end of this element's children.
    FakeElement add(const QString& role);
    FakeElement addText(const QString& text, const QRectF& frame); // an "AXStaticText" leaf
    FakeElement addField(const QString& role, const QString& value, const QRectF& frame); // settable

    std::optional<QString> value() const;
    std::optional<QRectF> frame() const;
    QString role() const;
    FakeElement parent() const;
    QList<FakeElement> children() const;
    qint32 pid() const;
    int id() const { return id_; }
    bool isValid() const { return desk_ != nullptr; }

    AXElement ax() const;
    operator AXElement() const { return ax(); }

private:
    FakeDesktop* desk_ = nullptr;
    int id_ = 0;
};

// One running application with its application element.
class FakeApp {
public:
    FakeApp() = default;
    FakeApp(FakeDesktop* desk, qint32 pid) : desk_(desk), pid_(pid) {}

    qint32 pid() const { return pid_; }
    FakeElement element() const;
    // A new top-level window (role "AXWindow"), which becomes the focused window.
    FakeElement window(const QString& title, const QRectF& frame = QRectF(0, 0, 1920, 1080));
    FakeApp& setIdentifier(const QString& identifier);
    FakeApp& setName(const QString& name);
    // The window class its windows carry (X11 WM_CLASS instance and class names).
    FakeApp& setWindowClass(const QStringList& windowClass);
    // The application's focused window; absent focus window when invalid.
    FakeApp& setFocusedWindow(const FakeElement& window);

private:
    FakeDesktop* desk_ = nullptr;
    qint32 pid_ = 0;
};

// A browser window with one page: window > toolbar (address bar) + web area.
struct FakeBrowserTab {
    FakeApp app;
    FakeElement window;
    FakeElement toolbar;
    FakeElement webArea;

    FakeElement addressBar(const QString& value = QString()); // an "AXTextField" in the toolbar
    FakeElement field(const QString& role, const QString& value, const QRectF& frame); // in the page
};

// WhatsApp's web client: a chat list on the left (x 0-280) and a conversation column whose
// message box is 600 wide at x = 300 (the column's band is 260-940). Rows go down from y = 120.
struct FakeChatPage : FakeBrowserTab {
    FakeElement chatList;
    FakeElement column;
    FakeElement box;

    // A received bubble at the left of the column: a "section" with the text and a time.
    FakeElement received(const QString& text, const QString& time = QStringLiteral("9:41"));
    // A sent bubble at the right of the column.
    FakeElement sent(const QString& text, const QString& time = QStringLiteral("9:42"));
    // A centred label such as a date.
    FakeElement dateLabel(const QString& text);
    FakeElement chatListItem(const QString& name);
    // The message box (created on first use, "AXTextArea" like Chromium's contenteditable),
    // focused, with `value` as its text.
    FakeElement messageBox(const QString& value = QString());

    double nextRow = 120;
};

class FakeAccessibility final : public Accessibility {
public:
    explicit FakeAccessibility(FakeDesktop& desk) : desk_(desk) {}

    bool isTrusted() override { return trusted; }
    bool enableAccessibility() override
    {
        ++enableRequests;
        return true;
    }
    std::optional<AXElement> focusedElement() override;
    std::optional<AXValue> readAttribute(const AXElement& element, AXAttribute attribute) override;
    bool isSettable(const AXElement& element, AXAttribute attribute) override;
    bool writeAttribute(const AXElement& element, AXAttribute attribute, const AXValue& value) override;
    qint32 pid(const AXElement& element) override;
    std::optional<AXElement> applicationElement(qint32 pid) override;
    // Answers walks in bulk (from its tree) when bulkTreeReads is set, like the AT-SPI backend.
    std::optional<QList<AXWalkNode>> beginTreeRead(const AXElement& root, const AXElement& skipped,
                                                   int maxNodes, int maxDepth) override;
    std::optional<QList<AXWalkNode>> continueTreeRead() override;
    std::optional<quint64> treeReadGeneration() override { return bulkGeneration; }
    void prefetchAttributes(const QList<AXElement>& elements, AXAttributes attributes) override
    {
        prefetches.append({elements, attributes.names()});
    }
    std::optional<quint64> changeCount(const AXElement& element, const AXElement& leftOut) override;
    std::optional<quint64> eventCount(const AXElement&) override { return events; }
    // With waitsWhileFetching (the applications' toolkit answers nothing while it fetches the
    // clipboard, as Qt's), held calls fail without reaching the application (counted in
    // heldReads, not in reads).
    void holdCalls(const AXElement& element, int milliseconds) override;
    void releaseCalls(const AXElement& element) override;

    bool trusted = true;
    bool waitsWhileFetching = false;
    int heldReads = 0;
    QMap<qint32, QDateTime> heldUntil; // pid -> the end of its hold
    int enableRequests = 0;
    int treeReads = 0;
    bool bulkTreeReads = false;
    int bulkPartSize = 0;                  // 0: the whole order at once
    std::optional<int> bulkPartsAnswered;  // parts given before the next one fails
    std::optional<quint64> bulkGeneration; // what treeReadGeneration answers
    std::optional<quint64> changes;        // what changeCount answers: nullopt, the backend cannot tell
    std::optional<quint64> events;         // what eventCount answers: nullopt, the backend cannot tell
    QList<FakeElement> changeSources;      // one event each, counted unless it is from inside leftOut
    QList<QPair<QList<AXElement>, QStringList>> prefetches;
    QMap<QString, int> reads; // attribute name -> reads so far

private:
    QList<AXWalkNode> unsentOrder_;
    int partsSent_ = 0;

public:
    // Every accepted write: attribute name and value, in order.
    QList<QPair<QString, AXValue>> writes;

private:
    FakeDesktop& desk_;
};

class FakeRunningApps final : public RunningApps {
public:
    explicit FakeRunningApps(FakeDesktop& desk) : desk_(desk) {}
    std::optional<RunningApp> application(qint32 pid) override;
    bool activate(qint32 pid, const QString& windowTitle) override;
    bool isActive(qint32 pid, const QString& windowTitle) override;
    std::optional<FocusedWindow> focusedWindow() override;
    qint32 ownPid() override { return ownProcess; }

    qint32 ownProcess = 4242;
    QList<qint32> activations;
    bool knowsFocusedWindow = true; // false: focusedWindow() cannot tell
    bool activationFails = false;
    bool inaccessibleWindowInFront = false;

private:
    FakeDesktop& desk_;
};

class FakePasteboard final : public Pasteboard {
public:
    explicit FakePasteboard(FakeDesktop& desk) : desk_(desk) {}
    void save(std::function<void(Saved)> done) override;
    void putString(const QString& text, std::function<void()> fetched) override;
    void restore(const Items& saved) override;

    QString text() const; // the "text/plain" item, empty when none
    // Another application reads the text, as a paste does ("clipboard fetch" in the journal).
    QString fetch();
    Items items;
    bool unreadable = false;

private:
    FakeDesktop& desk_;
    std::function<void()> fetched_;
};

class FakeKeySynth final : public KeySynth {
public:
    explicit FakeKeySynth(FakeDesktop& desk) : desk_(desk) {}
    bool post(Key key, Modifiers modifiers) override;

    struct Press {
        Key key;
        Modifiers modifiers;
        bool operator==(const Press& other) const { return key == other.key && modifiers == other.modifiers; }
    };
    QList<Press> pressed;
    bool fails = false;
    // A busy target: Ctrl+V is handled only when deliverPaste() is called.
    bool holdsPaste = false;
    void deliverPaste();

private:
    FakeDesktop& desk_;
    bool selectAll_ = false;
    int heldPaste_ = 0; // the element the held Ctrl+V went to
};

class FakeKeyTap final : public KeyTap {
public:
    bool create() override
    {
        created = createSucceeds;
        return createSucceeds;
    }
    void arm(bool escape, bool tab) override
    {
        armedEscape = escape;
        armedTab = tab;
        ++armCalls;
    }
    void setHandler(std::function<void(Key)> handler) override { handler_ = std::move(handler); }
    // The user presses the key: when it is armed the handler gets it (at once) and true comes back;
    // otherwise it passes through to the application and false comes back.
    bool press(Key key)
    {
        const bool taken = created && (key == Key::tab ? armedTab : armedEscape);
        if (taken && handler_)
            handler_(key);
        return taken;
    }

    bool createSucceeds = true;
    bool created = false;
    bool armedEscape = false;
    bool armedTab = false;
    int armCalls = 0;

private:
    std::function<void(Key)> handler_;
};

class FakeScreens final : public Screens {
public:
    QList<ScreenInfo> screens() override { return list; }
    QList<ScreenInfo> list = {{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1052)}};
};

class FakeDisplaySession final : public DisplaySession {
public:
    Kind kind() override { return sessionKind; }
    Backend backendOf(qint32 pid) override { return backends.value(pid, Backend::x11); }

    Kind sessionKind = Kind::x11;
    QMap<qint32, Backend> backends; // pid -> backend; x11 when not listed
};

// Scrivlo's input method engine: a field with a caret (or none yet), and the text of the focused
// element changed as the engine would change it (deletions around the caret at the end, commits).
class FakeInputMethod final : public InputMethod {
public:
    explicit FakeInputMethod(FakeDesktop& desk) : desk_(desk) {}
    bool isActive() override { return active; }
    Status status() override { return active ? Status::active : inactiveStatus; }
    std::optional<QRect> caret() override { return caretRect; }
    void deleteAround(qint64 before, qint64 after, std::function<void(bool)> done) override;
    void commit(const QString& text, std::function<void(bool)> done) override;

    bool active = false;
    Status inactiveStatus = Status::notChosen; // where it stands while not active
    bool refuses = false;                      // the engine does not take requests
    std::optional<qint64> deleteLimit; // a deletion removes at most this many characters (one paragraph)
    std::optional<QRect> caretRect;
    QStringList requests; // "delete 5 5", "commit TEXT"

private:
    FakeDesktop& desk_;
};

class FakeDesktop {
public:
    explicit FakeDesktop(FakeBackground::Mode mode = FakeBackground::Mode::queued);
    FakeDesktop(const FakeDesktop&) = delete;
    FakeDesktop& operator=(const FakeDesktop&) = delete;

    FakeClock clock;
    FakeMainQueue queue{clock};
    FakeBackground background;
    FakeAccessibility accessibility{*this};
    FakeRunningApps apps{*this};
    FakePasteboard pasteboard{*this};
    FakeKeySynth keys{*this};
    FakeKeyTap keyTap;
    FakeScreens screens;
    FakeDisplaySession session;
    FakeInputMethod inputMethod{*this};
    Desktop desktop{accessibility, apps,       pasteboard, keys,    keyTap,     screens,
                    queue,         background, clock,      session, inputMethod};
    operator Desktop&() { return desktop; }

    // Scenes.
    FakeApp app(const QString& identifier, const QString& name);
    FakeBrowserTab browser(const QString& identifier = QStringLiteral("org.chromium.Chromium"),
                           const QString& url = QStringLiteral("https://example.org/"),
                           const QString& title = QStringLiteral("Example - Chromium"));
    FakeChatPage chromeChat(const QString& host = QStringLiteral("web.whatsapp.com"));
    // WhatsApp's own application: window > conversation column > message box, same geometry.
    FakeChatPage nativeWhatsApp();

    std::optional<FakeElement> focused() const;
    void clearFocus() { focusedId_ = 0; }
    // The window gets keyboard focus while the accessible focus stays where it was, as when the user
    // switches to an application without an accessibility tree (a terminal).
    void focusWindow(const FakeElement& window) { focusedWindowId_ = window.isValid() ? window.id() : 0; }
    // Advances the clock and runs whatever work became due, in steps so delayed work posted by
    // due work runs at its own time.
    void runFor(double seconds, double step = 0.05);

    // The journal of what Scrivlo did to the desktop, in order: "activate PID", "clipboard save",
    // "clipboard put", "key ctrl+a", "clipboard restore", "write AXValue", ...
    QStringList journal;

private:
    friend class FakeElement;
    friend class FakeApp;
    friend class FakeAccessibility;
    friend class FakeRunningApps;
    friend class FakePasteboard;
    friend class FakeKeySynth;
    friend class FakeInputMethod;

    struct Node {
        qint32 pid = 0;
        int parent = 0; // 0: none
        QList<int> children;
        QString role;
        std::optional<QString> value;
        bool settable = false;
        std::optional<QRectF> frame;
        std::optional<QString> title;
        std::optional<QString> url;
        std::optional<QString> placeholder;
        QSet<QString> unreadable;
        QMap<QString, AXValue> raw;
        bool rejectsWrites = false;
        bool ignoresWrites = false;
        bool refusesCaret = false;
        std::function<QString(const QString&)> writeTransform;
        bool alive = true;
        int focusedWindow = 0; // application elements only
    };
    struct App {
        QString identifier;
        QString name;
        int element = 0;
        QStringList windowClass;
    };

    int newNode(qint32 pid, int parent, const QString& role);
    Node* node(int id);
    Node* node(const AXElement& element);
    int windowOf(int id);
    FakeChatPage chatColumn(FakeBrowserTab base, const FakeElement& root);

    std::map<int, Node> nodes_;
    std::map<qint32, App> apps_;
    int nextId_ = 1;
    qint32 nextPid_ = 1001;
    int focusedId_ = 0;
    int focusedWindowId_ = 0; // the top-level window with keyboard focus
};
