// A desktop's global-shortcuts backend for the tests, behind the real xdg-desktop-portal: it implements
// org.freedesktop.impl.portal.GlobalShortcuts (declared to the portal by varlo-test.portal beside this file),
// writes down each session, binding and closing in $VARLO_TEST_PORTAL_LOG (one tab-separated line each), answers
// a binding as $VARLO_TEST_PORTAL_ANSWER says ("bind", the default; "cancel", as a user who declines the dialog;
// "fail"; "none", bound with no shortcut; "ask", when the test calls Answer(one of those) on /org/varlo/test, as a
// user who takes a while in the dialog), and sends the portal Activated and Deactivated for every bound session
// of a shortcut id when the test calls Activate(id, activation token) there.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

// Bus name this backend owns; the GlobalShortcuts object is registered under it at kPath, and the
// portal front end finds the backend by this name.
constexpr const char* kName = "org.freedesktop.impl.portal.desktop.varlotest";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";

// Parsed once in main, and the code reaches its interfaces by position: 0 is GlobalShortcuts at
// kPath, 1 is Session for each session object, 2 is the test's own interface at /org/varlo/test.
// Reordering them here breaks those registrations.
constexpr const char* kXml = R"xml(<node>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/><arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/><arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/><arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.varlo.test.ShortcutsPortal">
    <method name="Activate">
      <arg type="s" name="shortcut_id" direction="in"/><arg type="s" name="activation_token" direction="in"/>
      <arg type="u" name="sessions" direction="out"/>
    </method>
    <method name="Answer">
      <arg type="s" name="how" direction="in"/><arg type="b" name="answered" direction="out"/>
    </method>
  </interface>
</node>)xml";

// Both are set once in main and kept for the life of the process. emit and the session objects'
// Close use the connection.
GDBusNodeInfo* node = nullptr;
GDBusConnection* bus = nullptr;
// Each live session, with the ids bound in it.
std::map<std::string, std::map<std::string, bool>> sessions;
// Registration id of each session's object, so that Close can unregister it. A session the portal
// never closes keeps its object.
std::map<std::string, guint> session_objects;
// A binding that waits for the test's answer.
struct Waiting {
    // Non-null only while a BindShortcuts reply is held back, and that call is answered once, by
    // Answer.
    GDBusMethodInvocation* call = nullptr;
    std::string session;
    // A reference taken from the BindShortcuts parameters and kept past that call. Answer releases
    // it after answering.
    GVariant* shortcuts = nullptr;
};
// At most one binding waits at a time. Another BindShortcuts that arrives while one waits is
// answered at once as "fail".
Waiting waiting;

// Opens and closes the log in append mode for each line, so a test reading the file mid-run
// already sees every line written so far. An unset or empty variable means nothing is written.
void note(const std::string& line) {
    const char* path = std::getenv("VARLO_TEST_PORTAL_LOG");
    if (!path || !*path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// An unset or empty variable gives "bind".
std::string answer() {
    const char* a = std::getenv("VARLO_TEST_PORTAL_ANSWER");
    return a && *a ? a : "bind";
}

// Gives "" when the key is missing or its value is not a string. The borrowed "&s" text is copied
// into the returned string while dict is still alive.
std::string text(GVariant* dict, const char* key) {
    const char* v = nullptr;
    return g_variant_lookup(dict, key, "&s", &v) && v ? v : "";
}

// Every method on a session object gets an empty reply, but only Close changes state. It forgets
// the session's ids, so Activate no longer reaches it, and it drops the object.
void on_session_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method, GVariant*,
                     GDBusMethodInvocation* call, gpointer) {
    if (std::string(method) == "Close") {
        note(std::string("close\t") + path);
        sessions.erase(path);
        auto it = session_objects.find(path);
        if (it != session_objects.end()) {
            g_dbus_connection_unregister_object(bus, it->second);
            session_objects.erase(it);
        }
    }
    g_dbus_method_invocation_return_value(call, nullptr);
}

// The version property of every registered interface reads as 1.
GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer) {
    return g_variant_new_uint32(1);
}

// Sent with no destination, so it goes to all listeners. The timestamp is monotonic microseconds
// cut to milliseconds: 5,000,000 µs becomes 5000. The token goes into the options only when
// non-empty, which is why Deactivated is sent with "".
void emit(const char* signal, const std::string& session, const std::string& id, const std::string& token) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    if (!token.empty()) g_variant_builder_add(&options, "{sv}", "activation_token", g_variant_new_string(token.c_str()));
    g_dbus_connection_emit_signal(bus, nullptr, kPath, "org.freedesktop.impl.portal.GlobalShortcuts", signal,
                                  g_variant_new("(ost@a{sv})", session.c_str(), id.c_str(),
                                                guint64(g_get_monotonic_time() / 1000), g_variant_builder_end(&options)),
                                  nullptr);
}

// Answers a binding of `shortcuts` in `session` as `how` says.
void answer_binding(GDBusMethodInvocation* call, const std::string& session, GVariant* shortcuts, const std::string& how) {
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    GVariantBuilder bound;
    g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
    GVariantIter it;
    g_variant_iter_init(&it, shortcuts);
    const char* id;
    GVariant* info;
    // Only "bind" records the ids in sessions and echoes each one with a fixed trigger
    // description. Every other word ("cancel", "fail", "none" or anything Answer passes) returns
    // an empty list, so Activate never finds those ids.
    while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &info)) {
        if (how == "bind") {
            sessions[session][id] = true;
            GVariantBuilder out;
            g_variant_builder_init(&out, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&out, "{sv}", "description", g_variant_new_string(text(info, "description").c_str()));
            g_variant_builder_add(&out, "{sv}", "trigger_description", g_variant_new_string("Shift+Super+F"));
            g_variant_builder_add(&bound, "(sa{sv})", id, &out);
        }
        // "@a{sv}" hands out a new reference each round, so it is dropped here. id is borrowed
        // from shortcuts, so shortcuts must outlive the loop.
        g_variant_unref(info);
    }
    // "cancel" gives response 1 and "fail" gives 2. Anything else gives 0, so "none" is a success
    // with no shortcuts.
    const guint32 code = how == "cancel" ? 1 : how == "fail" ? 2 : 0;
    g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&bound));
    // Passing the builder's address makes g_variant_new end the builder.
    g_dbus_method_invocation_return_value(call, g_variant_new("(ua{sv})", code, &results));
}

// One vtable serves the GlobalShortcuts object and the test object. GDBus dispatches only methods
// declared in an object's interface, so each name here arrives from one object only.
void on_call(GDBusConnection* c, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* call, gpointer) {
    const std::string m = method;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (m == "CreateSession") {
        const char *handle, *session, *app_id;
        GVariant* options;
        g_variant_get(params, "(&o&o&s@a{sv})", &handle, &session, &app_id, &options);
        g_variant_unref(options);
        static const GDBusInterfaceVTable vtable = {&on_session_call, &on_property, nullptr, {}};
        // The handle path the portal picked becomes a live object, so the portal's Close on it
        // reaches on_session_call.
        session_objects[session] =
            g_dbus_connection_register_object(c, session, node->interfaces[1], &vtable, nullptr, nullptr, nullptr);
        // Marks the session live with no ids yet. Activate counts it only after a successful bind.
        sessions[session];
        note(std::string("create-session\t") + session + "\t" + app_id);
        g_dbus_method_invocation_return_value(call, g_variant_new("(ua{sv})", 0u, &results));
    } else if (m == "BindShortcuts") {
        const char *handle, *session, *parent;
        GVariant *shortcuts, *options;
        g_variant_get(params, "(&o&o@a(sa{sv})&s@a{sv})", &handle, &session, &shortcuts, &parent, &options);
        GVariantIter it;
        g_variant_iter_init(&it, shortcuts);
        const char* id;
        GVariant* info;
        // Every requested shortcut is logged before any answer, so the log holds the request even
        // when the binding is refused or waits.
        while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &info)) {
            note(std::string("bind\t") + session + "\t" + id + "\t" + text(info, "description") + "\t" +
                 text(info, "preferred_trigger") + "\t" + parent);
            g_variant_unref(info);
        }
        g_variant_unref(options);
        if (answer() == "ask" && !waiting.call) {
            // Returns without replying, so the portal's call stays open until the test's Answer.
            // The shortcuts reference moves into waiting instead of being released below.
            waiting = Waiting{call, session, shortcuts};
            return;
        }
        // Reached in "ask" mode only while another binding already waits, and then answers "fail".
        answer_binding(call, session, shortcuts, answer() == "ask" ? "fail" : answer());
        g_variant_unref(shortcuts);
    } else if (m == "Answer") {
        const char* how;
        g_variant_get(params, "(&s)", &how);
        // When nothing waits, Answer still replies, with false, and `how` is ignored.
        const bool answered = waiting.call != nullptr;
        if (answered) {
            answer_binding(waiting.call, waiting.session, waiting.shortcuts, how);
            g_variant_unref(waiting.shortcuts);
            waiting = Waiting{};
        }
        g_dbus_method_invocation_return_value(call, g_variant_new("(b)", answered));
    } else if (m == "ListShortcuts") {
        // Lists no shortcuts, even for a session that has bound some.
        g_dbus_method_invocation_return_value(call, g_variant_new("(ua{sv})", 0u, &results));
    } else if (m == "Activate") {
        const char *id, *token;
        g_variant_get(params, "(&s&s)", &id, &token);
        guint32 n = 0;
        // Sends an Activated and Deactivated pair to each live session holding the id. The count
        // goes back to the test, and it is 0 when no session bound it.
        for (auto& [session, ids] : sessions) {
            if (!ids.count(id)) continue;
            emit("Activated", session, id, token);
            emit("Deactivated", session, id, "");
            ++n;
        }
        note(std::string("activate\t") + id + "\t" + std::to_string(n));
        g_dbus_method_invocation_return_value(call, g_variant_new("(u)", n));
    } else {
        g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
}

}  // namespace

int main() {
    GError* e = nullptr;
    node = g_dbus_node_info_new_for_xml(kXml, &e);
    // The bus is fetched only if parsing succeeded, so e holds the error of whichever step failed.
    bus = node ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e) : nullptr;
    if (!bus) {
        std::fprintf(stderr, "shortcuts backend: %s\n", e ? e->message : "no bus");
        return 1;
    }
    static const GDBusInterfaceVTable vtable = {&on_call, &on_property, nullptr, {}};
    // A failure here returns before the name is owned, so the portal never sees a half-registered
    // backend.
    if (!g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &vtable, nullptr, nullptr, &e) ||
        !g_dbus_connection_register_object(bus, "/org/varlo/test", node->interfaces[2], &vtable, nullptr, nullptr, &e)) {
        std::fprintf(stderr, "shortcuts backend: %s\n", e->message);
        return 1;
    }
    // The loop is handed to the name-lost handler as user data. That handler is its only way out,
    // so the backend serves calls until kName is lost or refused.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Taken last, so that whoever sees the name finds the objects.
    g_bus_own_name_on_connection(bus, kName, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                 [](GDBusConnection*, const gchar*, gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); },
                                 loop, nullptr);
    g_main_loop_run(loop);
    return 1;   // the name was lost, or never had
}
