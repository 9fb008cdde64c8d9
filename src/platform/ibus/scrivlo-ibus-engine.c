// Scrivlo's IBus engine, a companion process that ibus-daemon starts from the component file.
// It is the key and insertion channel for Wayland-native windows, where no X11 hook reaches:
// every key passes through untouched, except a plain Tab or Esc while Scrivlo has armed it (its
// press is swallowed and reported, its release passes). It lives apart from Scrivlo so the user's
// typing never waits on Scrivlo's main loop, and keeps working while Scrivlo is not running.
//
// Session bus: app.scrivlo.InputEngine at /app/scrivlo/InputEngine. It serves one connection: the
// first that arms it owns it until it leaves the bus (Scrivlo arms it as soon as the engine
// appears). Every other caller may read State (no text, no key) and is refused the rest, and the
// signals go to the owner alone. It never reads a field's text out to anyone.
#include "core/CoreDumps.h"

#include <ibus.h>
#include <string.h>

#define BUS_NAME "app.scrivlo.InputEngine"
#define OBJECT_PATH "/app/scrivlo/InputEngine"
#define COMPONENT_NAME "app.scrivlo.IBus"

static const char* const interfaceXml =
    "<node><interface name='app.scrivlo.InputEngine'>"
    "<method name='Arm'><arg type='b' name='escape' direction='in'/><arg type='b' name='tab' direction='in'/>"
    "<arg type='u' name='focusSerial' direction='in'/></method>"
    "<method name='State'><arg type='b' name='focused' direction='out'/><arg type='b' name='hasCaret' "
    "direction='out'/>"
    "<arg type='i' name='x' direction='out'/><arg type='i' name='y' direction='out'/>"
    "<arg type='i' name='width' direction='out'/><arg type='i' name='height' direction='out'/>"
    "<arg type='u' name='focusSerial' direction='out'/><arg type='b' name='enabled' "
    "direction='out'/></method>"
    "<method name='Delete'><arg type='u' name='before' direction='in'/><arg type='u' name='after' "
    "direction='in'/>"
    "<arg type='b' name='done' direction='out'/></method>"
    "<method name='Commit'><arg type='s' name='text' direction='in'/><arg type='b' name='done' "
    "direction='out'/></method>"
    "<signal name='KeyTaken'><arg type='s' name='key'/></signal>"
    "<signal name='CaretMoved'><arg type='i' name='x'/><arg type='i' name='y'/><arg type='i' name='width'/>"
    "<arg type='i' name='height'/></signal>"
    "<signal name='FocusChanged'><arg type='b' name='focused'/><arg type='u' name='focusSerial'/></signal>"
    "<signal name='EnabledChanged'><arg type='b' name='enabled'/></signal>"
    "</interface></node>";

typedef struct {
    IBusEngine parent;
    gboolean enabled; // counted in st.enabled
} ScrivloEngine;
typedef struct {
    IBusEngineClass parent;
} ScrivloEngineClass;

GType scrivlo_engine_get_type(void);
G_DEFINE_TYPE(ScrivloEngine, scrivlo_engine, IBUS_TYPE_ENGINE)

static struct {
    GDBusConnection* session;
    gboolean armedEscape, armedTab;
    gchar* owner; // the connection served: the first that armed the engine, until it leaves the bus
    guint ownerWatch;
    IBusEngine* focused; // the engine of the input context with focus (one per client)
    guint focusSerial;   // moves on every focus change, so a caret can be told from an older field's
    guint enabled;       // engines (input contexts) the engine is the input source of
    gboolean hasCaret;
    gint x, y, width, height;
} st;

// The most characters one Delete call may remove on either side of the caret: beyond any draft a
// card replaces, and far below a flood of forwarded keys.
#define MOST_DELETED 4096

// Signals are sent to the owner alone (another client would learn where the user types).
static void emit(const char* signal, GVariant* args)
{
    GVariant* owned = g_variant_ref_sink(args);
    if (st.session && st.owner)
        g_dbus_connection_emit_signal(st.session, st.owner, OBJECT_PATH, BUS_NAME, signal, owned, NULL);
    g_variant_unref(owned);
}

static void disarm(void)
{
    st.armedEscape = st.armedTab = FALSE;
}

static void ownerVanished(GDBusConnection* connection, const gchar* name, gpointer data)
{
    (void)connection, (void)name, (void)data;
    disarm();
    g_bus_unwatch_name(st.ownerWatch);
    st.ownerWatch = 0;
    g_clear_pointer(&st.owner, g_free);
}

// Whether `sender` is the owner, the first caller of Arm becoming it.
static gboolean servesCaller(GDBusConnection* connection, const gchar* sender, gboolean claims)
{
    if (!st.owner && claims) {
        st.owner = g_strdup(sender);
        st.ownerWatch = g_bus_watch_name_on_connection(connection, sender, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                       NULL, ownerVanished, NULL, NULL);
    }
    return st.owner && !strcmp(st.owner, sender);
}

static const guint modifierMask = IBUS_SHIFT_MASK | IBUS_CONTROL_MASK | IBUS_MOD1_MASK | IBUS_MOD4_MASK |
                                  IBUS_SUPER_MASK | IBUS_HYPER_MASK | IBUS_META_MASK;

static gboolean processKey(IBusEngine* engine, guint keyval, guint keycode, guint state)
{
    (void)engine, (void)keycode;
    if (state & modifierMask)
        return FALSE;
    const char* key = keyval == IBUS_KEY_Tab ? "tab" : keyval == IBUS_KEY_Escape ? "escape" : NULL;
    if (!key || !(keyval == IBUS_KEY_Tab ? st.armedTab : st.armedEscape))
        return FALSE;
    if (state & IBUS_RELEASE_MASK)
        return FALSE; // the application saw no press; a lone release does nothing there
    emit("KeyTaken", g_variant_new("(s)", key));
    return TRUE;
}

static void focusChanged(IBusEngine* engine, gboolean in)
{
    if (in)
        st.focused = engine;
    else if (st.focused == engine)
        st.focused = NULL;
    else
        return;
    // A new field starts without keys taken and without a caret: Scrivlo arms it again when the
    // field is its target.
    ++st.focusSerial;
    st.hasCaret = FALSE;
    disarm();
    emit("FocusChanged", g_variant_new("(bu)", in, st.focusSerial));
}

static void focusIn(IBusEngine* engine)
{
    focusChanged(engine, TRUE);
}
static void focusOut(IBusEngine* engine)
{
    focusChanged(engine, FALSE);
}

static void countEnabled(ScrivloEngine* engine, gboolean enabled)
{
    if (engine->enabled == enabled)
        return;
    engine->enabled = enabled;
    if (enabled ? st.enabled++ == 0 : --st.enabled == 0)
        emit("EnabledChanged", g_variant_new("(b)", enabled));
}

// IBus drops an engine without disabling it when the user switches to another input source: its
// input context then has no Scrivlo engine any more.
static void engineGone(GObject* object)
{
    if (st.focused == IBUS_ENGINE(object))
        focusChanged(IBUS_ENGINE(object), FALSE);
    countEnabled((ScrivloEngine*)object, FALSE);
    G_OBJECT_CLASS(scrivlo_engine_parent_class)->dispose(object);
}

static void cursorLocation(IBusEngine* engine, gint x, gint y, gint w, gint h)
{
    if (engine != st.focused)
        return;
    st.hasCaret = TRUE;
    st.x = x, st.y = y, st.width = w, st.height = h;
    emit("CaretMoved", g_variant_new("(iiii)", x, y, w, h));
}

static void enable(IBusEngine* engine)
{
    ibus_engine_get_surrounding_text(engine, NULL, NULL, NULL); // asks the client for it
    countEnabled((ScrivloEngine*)engine, TRUE);
}

static void disable(IBusEngine* engine)
{
    focusChanged(engine, FALSE);
    countEnabled((ScrivloEngine*)engine, FALSE);
}

static void scrivlo_engine_class_init(ScrivloEngineClass* klass)
{
    IBusEngineClass* engine = IBUS_ENGINE_CLASS(klass);
    engine->process_key_event = processKey;
    engine->focus_in = focusIn;
    engine->focus_out = focusOut;
    engine->set_cursor_location = cursorLocation;
    engine->enable = enable;
    engine->disable = disable;
    G_OBJECT_CLASS(klass)->dispose = engineGone;
}

static void scrivlo_engine_init(ScrivloEngine* engine)
{
    (void)engine;
}

// gnome-shell hands a forwarded key to the client as typed, with the keycode given here (evdev,
// as ibus reports them). It cannot carry a modifier (clients read those from the keyboard's state),
// so a select-all cannot be forwarded; plain BackSpace and Delete can.
static const guint evdevBackSpace = 14, evdevDelete = 111;

static void forwardKey(IBusEngine* engine, guint keyval, guint keycode, guint times)
{
    for (guint i = 0; i < times; ++i) {
        ibus_engine_forward_key_event(engine, keyval, keycode, 0);
        ibus_engine_forward_key_event(engine, keyval, keycode, IBUS_RELEASE_MASK);
    }
}

// Deletes `before` characters before the caret and `after` after it. The client's surrounding text
// covers the caret's paragraph at most (Firefox), and a deletion past it is ignored, so what lies
// beyond goes with BackSpace and Delete keys.
static gboolean deleteAround(guint before, guint after)
{
    IBusEngine* engine = st.focused;
    if (!engine)
        return FALSE;
    IBusText* text = NULL;
    guint cursor = 0, anchor = 0;
    guint length = 0;
    if (engine->client_capabilities & IBUS_CAP_SURROUNDING_TEXT) {
        ibus_engine_get_surrounding_text(engine, &text, &cursor, &anchor);
        length = text ? ibus_text_get_length(text) : 0;
    }
    const guint nearBefore = MIN(before, cursor),
                nearAfter = MIN(after, length > cursor ? length - cursor : 0);
    if (nearBefore + nearAfter > 0)
        ibus_engine_delete_surrounding_text(engine, -(gint)nearBefore, nearBefore + nearAfter);
    forwardKey(engine, IBUS_KEY_BackSpace, evdevBackSpace, before - nearBefore);
    forwardKey(engine, IBUS_KEY_Delete, evdevDelete, after - nearAfter);
    return TRUE;
}

static gboolean commit(const gchar* text)
{
    if (!st.focused)
        return FALSE;
    ibus_engine_commit_text(st.focused, ibus_text_new_from_string(text));
    return TRUE;
}

static void methodCall(GDBusConnection* connection, const gchar* sender, const gchar* path,
                       const gchar* iface, const gchar* method, GVariant* args,
                       GDBusMethodInvocation* invocation, gpointer data)
{
    (void)path, (void)iface, (void)data;
    if (!strcmp(method, "State")) {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(bbiiiiub)", st.focused != NULL, st.hasCaret, st.x, st.y, st.width,
                                      st.height, st.focusSerial, st.enabled > 0));
        return;
    }
    const gboolean known = !strcmp(method, "Arm") || !strcmp(method, "Commit") || !strcmp(method, "Delete");
    if (!known) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   method);
        return;
    }
    if (!servesCaller(connection, sender, !strcmp(method, "Arm"))) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "the engine serves another connection");
        return;
    }
    if (!strcmp(method, "Arm")) {
        gboolean escape, tab;
        guint serial;
        g_variant_get(args, "(bbu)", &escape, &tab, &serial);
        // Keys are taken only for the field Scrivlo meant: an arming sent before it learnt of a focus
        // change arms nothing.
        const gboolean current = st.focused && serial == st.focusSerial;
        st.armedEscape = escape && current;
        st.armedTab = tab && current;
        g_dbus_method_invocation_return_value(invocation, NULL);
    } else if (!strcmp(method, "Commit")) {
        const gchar* text;
        g_variant_get(args, "(&s)", &text);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", commit(text)));
    } else {
        guint before, after;
        g_variant_get(args, "(uu)", &before, &after);
        if (before > MOST_DELETED || after > MOST_DELETED)
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                       "at most 4096 characters on either side");
        else
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(b)", deleteAround(before, after)));
    }
}

static const GDBusInterfaceVTable vtable = {methodCall, NULL, NULL, {0}};

static gboolean exportOnSessionBus(void)
{
    GError* error = NULL;
    st.session = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
    if (!st.session) {
        g_printerr("scrivlo-ibus-engine: no session bus: %s\n", error->message);
        g_error_free(error);
        return FALSE;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interfaceXml, NULL);
    g_dbus_connection_register_object(st.session, OBJECT_PATH, node->interfaces[0], &vtable, NULL, NULL,
                                      NULL);
    g_dbus_node_info_unref(node);
    g_bus_own_name_on_connection(st.session, BUS_NAME, G_BUS_NAME_OWNER_FLAGS_NONE, NULL, NULL, NULL, NULL);
    return TRUE;
}

static void ibusGone(IBusBus* bus, gpointer loop)
{
    (void)bus;
    g_main_loop_quit(loop);
}

int main(int argc, char** argv)
{
    refuseCoreDumps();
    if (argc < 2 || strcmp(argv[1], "--ibus")) {
        g_printerr(
            "Usage: scrivlo-ibus-engine --ibus\n(ibus-daemon starts it from Scrivlo's component file)\n");
        return 2;
    }
    ibus_init();
    IBusBus* bus = ibus_bus_new();
    if (!ibus_bus_is_connected(bus)) {
        g_printerr("scrivlo-ibus-engine: no ibus-daemon to serve\n");
        return 1;
    }
    if (!exportOnSessionBus())
        return 1;
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    g_signal_connect(bus, "disconnected", G_CALLBACK(ibusGone), loop);
    IBusFactory* factory = ibus_factory_new(ibus_bus_get_connection(bus));
    ibus_factory_add_engine(factory, "scrivlo", scrivlo_engine_get_type());
    ibus_bus_request_name(bus, COMPONENT_NAME, 0);
    g_main_loop_run(loop);
    return 0;
}
