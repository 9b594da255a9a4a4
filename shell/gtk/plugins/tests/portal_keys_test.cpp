// The hot-key service's portal client against a stand-in for a newer desktop portal than this machine's (one with
// the host registry), on a private session bus: the application registers before anything else, a response sent
// before the call's own reply is not missed, activations carry their token to the handler, and signals from
// anyone but the portal, or for another session, are no hot key. The real portal is tried by the desktop's GUI
// tests.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "activation.hpp"
#include "shell/plugins/gtk.hpp"

namespace {

using namespace std::chrono_literals;
using shell::HotKey;
using shell::HotKeyState;

// The introspection data for both interfaces served on kPath: the host registry's Register, and
// the GlobalShortcuts methods with their read-only version property. run() registers interfaces[0]
// and [1], so its loop of two depends on exactly these two interfaces.
constexpr const char* kXml = R"xml(<node>
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

// The one object path for both interfaces, and the prefix of every request and session path this
// portal builds.
constexpr const char* kPath = "/org/freedesktop/portal/desktop";

// A dbus-daemon for the whole test program: the service's connection is the process's one session bus.
class Bus : public ::testing::Environment {
public:
    // Runs once before any test. The address is exported so the service's own session-bus
    // connection reaches this daemon, and DISPLAY is unset so there is no X11 display, which the
    // refusal and version tests count on.
    void SetUp() override {
        // --fork returns once the daemon is up; with both prints sent to stdout, the first line is
        // the bus address and the second the daemon's pid.
        FILE* p = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        char line[1024];
        if (p && std::fgets(line, sizeof line, p)) address = line;
        if (p && std::fgets(line, sizeof line, p)) pid = std::atoi(line);
        if (p) ::pclose(p);
        while (!address.empty() && address.back() == '\n') address.pop_back();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        ::setenv("WAYLAND_DISPLAY", "wayland-none", 1);
        ::unsetenv("DISPLAY");
    }
    void TearDown() override {
        // pid stays 0 when the daemon printed nothing, and kill(0, ...) would signal the whole
        // process group, hence the check.
        if (pid > 0) ::kill(pid, SIGTERM);
    }
    std::string address;
    int pid = 0;
};
// Registered during static initialization so it runs before the first test; gtest owns the object,
// and `bus` gives the tests and FakePortal its address.
Bus* bus = static_cast<Bus*>(::testing::AddGlobalTestEnvironment(new Bus));

// The portal, on a connection and a thread of its own (the service asks it some things synchronously).
class FakePortal {
public:
    // `bind_code`: the response to BindShortcuts (1: the user declined).
    explicit FakePortal(guint32 version, bool registry_refuses = false, guint32 bind_code = 0)
        : version_(version), refuse_(registry_refuses), bind_code_(bind_code), thread_([this] { run(); }) {
        // thread_ is the last member, so every other field exists before run() starts. Waiting for
        // the name also means loop_ and conn_ are set before send() or the destructor use them;
        // the wait gives up after 30s.
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, 30s, [&] { return up_; });
    }
    ~FakePortal() {
        // Called from the test's thread; run() then releases the name and the connection before
        // join returns.
        g_main_loop_quit(loop_);
        thread_.join();
    }
    std::vector<std::string> calls() {
        // calls_ and session_ are written on the portal's thread in on_call, so readers take
        // copies under the lock.
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::string session() {
        std::lock_guard lock(mutex_);
        return session_;
    }
    // Sends a signal to the service from the portal's connection, or from `from` when given.
    void send(const char* member, const std::string& session, const std::string& id, const std::string& token,
              GDBusConnection* from = nullptr) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        // An empty token leaves the options dictionary empty.
        if (!token.empty()) g_variant_builder_add(&options, "{sv}", "activation_token", g_variant_new_string(token.c_str()));
        // Addressed to the last caller's unique name; the body (osta{sv}) is the session handle,
        // the shortcut id, a timestamp of 1 and the options.
        g_dbus_connection_emit_signal(from ? from : conn_, client_.c_str(), kPath, "org.freedesktop.portal.GlobalShortcuts",
                                      member, g_variant_new("(osta{sv})", session.c_str(), id.c_str(), guint64(1), &options),
                                      nullptr);
        // Flushing writes the message out before send returns, so signals sent one after another
        // leave their connections in the order the test sends them.
        g_dbus_connection_flush_sync(from ? from : conn_, nullptr, nullptr);
    }

private:
    void run() {
        GMainContext* context = g_main_context_new();
        // Made the thread default before the connection is created and the object and name are
        // registered, so their callbacks are dispatched by loop_ on this thread rather than on the
        // test's thread, which may be blocked in a synchronous call to this portal.
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        node_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
        // A connection of its own, so the portal's unique name differs from the service's;
        // MESSAGE_BUS_CONNECTION makes it register with the daemon, which owning a name needs.
        conn_ = g_dbus_connection_new_for_address_sync(
            bus->address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        // Method calls go to on_call and property reads to on_property; there is no setter, since
        // version is read-only.
        static const GDBusInterfaceVTable vtable = {&FakePortal::on_call, &FakePortal::on_property, nullptr, {}};
        for (int i = 0; i < 2; ++i)
            g_dbus_connection_register_object(conn_, kPath, node_->interfaces[i], &vtable, this, nullptr, nullptr);
        // Only the name-acquired callback is given: up_ turns true once
        // org.freedesktop.portal.Desktop is owned, which is what the constructor waits for.
        guint owner = g_bus_own_name_on_connection(
            conn_, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer self) {
                auto* me = static_cast<FakePortal*>(self);
                std::lock_guard lock(me->mutex_);
                me->up_ = true;
                me->ready_.notify_all();
            },
            nullptr, this, nullptr);
        // Runs until the destructor's quit; teardown then undoes the setup in reverse order.
        g_main_loop_run(loop_);
        g_bus_unown_name(owner);
        g_dbus_connection_close_sync(conn_, nullptr, nullptr);
        g_object_unref(conn_);
        g_dbus_node_info_unref(node_);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                                 gpointer self) {
        // Every property read answers version_; version is the only property declared in kXml.
        return g_variant_new_uint32(static_cast<FakePortal*>(self)->version_);
    }

    // For example, sender ":1.42" and token "t" give kPath + "/request/1_42/t": the leading colon
    // is dropped and dots become underscores, so a client can know the path before it calls.
    static std::string request_path(const std::string& sender, const char* token) {
        std::string element;
        for (char c : sender.substr(1)) element += c == '.' ? '_' : c;
        return std::string(kPath) + "/request/" + element + "/" + token;
    }

    // Answers as a portal may: the Response goes out before the method's own reply.
    void respond(GDBusMethodInvocation* call, const char* sender, GVariant* options, GVariant* results,
                 guint32 code = 0) {
        // A call without handle_token gets "unnamed"; the lookup leaves token unchanged when the
        // key is absent.
        const char* token = "unnamed";
        g_variant_lookup(options, "handle_token", "&s", &token);
        const std::string path = request_path(sender, token);
        // Emitted before the reply below, so a client that subscribes to Response only after it
        // has the reply would miss it. Code 0 is success; BindShortcuts passes bind_code_.
        g_dbus_connection_emit_signal(conn_, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(u@a{sv})", code, results), nullptr);
        g_dbus_method_invocation_return_value(call, g_variant_new("(o)", path.c_str()));
    }

    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* call, gpointer self_ptr) {
        auto* self = static_cast<FakePortal*>(self_ptr);
        const std::string m = method;
        std::string record = m;
        {
            std::lock_guard lock(self->mutex_);
            // The last caller is where send() addresses its signals.
            self->client_ = sender;
        }
        if (m == "Register") {
            const char* id = nullptr;
            // nullptr for the a{sv} skips the options; record becomes "Register <id>", which the
            // test matches.
            g_variant_get(params, "(&s@a{sv})", &id, nullptr);
            record += " " + std::string(id);
            // A refused registration gets a D-Bus error; the parameterized test expects
            // CreateSession to follow either way.
            if (self->refuse_) g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed", "no");
            else g_dbus_method_invocation_return_value(call, nullptr);
        } else if (m == "CreateSession") {
            // get_child_value returns a new reference, released after respond.
            GVariant* options = g_variant_get_child_value(params, 0);
            const char* token = "unnamed";
            g_variant_lookup(options, "session_handle_token", "&s", &token);
            std::string element;
            for (char c : std::string(sender).substr(1)) element += c == '.' ? '_' : c;
            // Built like request_path but under "/session/", e.g. ".../session/1_42/<token>"; kept
            // in session_ so the test can send Activated for it.
            const std::string session = std::string(kPath) + "/session/" + element + "/" + token;
            {
                std::lock_guard lock(self->mutex_);
                self->session_ = session;
            }
            GVariantBuilder results;
            g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
            // The session handle travels in the Response results; the method's own reply is the
            // request path.
            self->respond(call, sender, options, g_variant_builder_end(&results));
            g_variant_unref(options);
        } else if (m == "BindShortcuts") {
            const char *session, *parent, *id;
            GVariant *shortcuts, *options, *info;
            g_variant_get(params, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, &parent, &options);
            // Only the first shortcut of the array is read and recorded, as "BindShortcuts id |
            // description | trigger"; a missing description or trigger records as empty.
            g_variant_get_child(shortcuts, 0, "(&s@a{sv})", &id, &info);
            const char *description = "", *trigger = "";
            g_variant_lookup(info, "description", "&s", &description);
            g_variant_lookup(info, "preferred_trigger", "&s", &trigger);
            record += " " + std::string(id) + " | " + description + " | " + trigger;
            GVariantBuilder results;
            g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
            // The results echo the requested shortcuts unchanged.
            g_variant_builder_add(&results, "{sv}", "shortcuts", shortcuts);
            // A bind_code_ of 1 tells the service the user declined, which the refusal test uses.
            self->respond(call, sender, options, g_variant_builder_end(&results), self->bind_code_);
            g_variant_unref(shortcuts);
            g_variant_unref(info);
            g_variant_unref(options);
        }
        // Recorded after the reply has gone out, so a caller may see its answer before calls()
        // lists the call; the test therefore polls with eventually.
        std::lock_guard lock(self->mutex_);
        self->calls_.push_back(record);
    }

    guint32 version_;
    bool refuse_;
    guint32 bind_code_;
    std::mutex mutex_;
    std::condition_variable ready_;
    // Set on the portal's thread when the bus name is owned; guarded by mutex_.
    bool up_ = false;
    std::vector<std::string> calls_;
    // session_ is the handle made by the last CreateSession; client_ is the last caller's unique
    // name.
    std::string session_, client_;
    GMainLoop* loop_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    GDBusConnection* conn_ = nullptr;
    std::thread thread_;
};

// Polls ok every 5 ms for at most `within`, running one non-blocking iteration of the global
// default main context each time, so sources attached there run on the test thread while it waits.
// Returns false on timeout.
template <class F>
bool eventually(F ok, std::chrono::milliseconds within = 60s) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!ok()) {
        if (std::chrono::steady_clock::now() > until) return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Shift+Super+F: the tests expect it offered to the portal as the trigger "SHIFT+LOGO+f" and named
// "Super+Shift+F" in refusal messages.
const HotKey kKey{shell::kModShift | shell::kModSuper, "F"};

shell::gtk::plugins::PortalShortcutOptions options() {
    shell::gtk::plugins::PortalShortcutOptions o;
    o.app_id = "com.ostrel.varlo";
    // The hot key's portal id and description, which BindShortcuts is expected to carry.
    o.named[kKey] = {"toggle-panel", "Show or hide the varlo panel"};
    return o;
}

// The token is read inside the listener, because the test expects current_activation_token to be
// empty outside it.
struct Heard {
    HotKeyState state;
    std::string token;
};

// The parameter is FakePortal's registry_refuses.
class PortalKeys : public ::testing::TestWithParam<bool> {};

// With the registry answering or refusing alike.
TEST_P(PortalKeys, RegisterFirstBindAndHearOnlyThePortalForTheirSession) {
    ASSERT_FALSE(bus->address.empty());
    FakePortal portal(1, GetParam());
    // desktop_key_grabber returns a factory; calling it yields the grabber or an error text.
    auto grabber = shell::gtk::plugins::desktop_key_grabber(options())();
    ASSERT_TRUE(grabber.has_value()) << grabber.error();
    std::vector<Heard> heard;
    (*grabber)->set_listener([&](const HotKey& k, HotKeyState s) {
        EXPECT_EQ(k, kKey);
        heard.push_back({s, shell::gtk::current_activation_token()});
    });
    ASSERT_TRUE((*grabber)->grab(kKey).has_value());
    // Register must come before CreateSession, then BindShortcuts, whatever the registry answered.
    ASSERT_TRUE(eventually([&] { return portal.calls().size() >= 3; }));
    auto calls = portal.calls();
    EXPECT_EQ(calls[0], "Register com.ostrel.varlo");
    EXPECT_EQ(calls[1], "CreateSession");
    EXPECT_EQ(calls[2], "BindShortcuts toggle-panel | Show or hide the varlo panel | SHIFT+LOGO+f");
    const std::string session = portal.session();

    // Someone else on the bus, sending what the portal would.
    GDBusConnection* other = g_dbus_connection_new_for_address_sync(
        bus->address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    // The binding's answer may still be on its way: the portal's own activation is what says it has arrived.
    ASSERT_TRUE(eventually([&] {
        // Each probe waits 200 ms to be heard, and the outer wait repeats this for up to 60 s, so
        // about 300 probes at most; several may be heard if the first were only delayed.
        portal.send("Activated", session, "toggle-panel", "probe");
        return eventually([&] { return !heard.empty(); }, 200ms);
    }));
    // These three must all be dropped: a wrong shortcut id, a session path with an extra "x", and
    // the right body sent from `other`, whose sender is not the portal's name.
    portal.send("Activated", session, "another-id", "forged-1");
    portal.send("Activated", session + "x", "toggle-panel", "forged-2");
    portal.send("Activated", session, "toggle-panel", "forged-3", other);
    // The one press and release that count; the test expects the release to arrive with no token
    // even though one is sent.
    portal.send("Activated", session, "toggle-panel", "token-2");
    portal.send("Deactivated", session, "toggle-panel", "token-3");
    // Drops every probe by its token, however many were heard.
    auto since_probes = [&] {
        std::vector<Heard> out;
        for (auto& h : heard)
            if (h.token != "probe") out.push_back(h);
        return out;
    };
    ASSERT_TRUE(eventually([&] { return since_probes().size() >= 2; }));
    // Time for anything that should not be heard to be heard after all.
    eventually([] { return false; }, 500ms);
    auto real = since_probes();
    ASSERT_EQ(real.size(), 2u) << real[2].token;
    // Expected: pressed with token-2, then released with an empty token, and no token left set
    // outside the listener.
    EXPECT_EQ(real[0].state, HotKeyState::pressed);
    EXPECT_EQ(real[0].token, "token-2");
    EXPECT_EQ(real[1].state, HotKeyState::released);
    EXPECT_EQ(real[1].token, "");
    EXPECT_EQ(shell::gtk::current_activation_token(), "");
    g_object_unref(other);
}

// false runs as Answering, true as Refusing.
INSTANTIATE_TEST_SUITE_P(Registry, PortalKeys, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Refusing" : "Answering"; });

// The desktop declines the binding after the grab has answered, and without an X11 display there is no grab to
// fall back on: the refusal reaches the registry's caller with its reason, and the hot key is no longer registered.
TEST(PortalKeysRefusal, ADeclinedBindingWithoutAnX11GrabIsToldLater) {
    ASSERT_FALSE(bus->address.empty());
    // Version 1, registry answering, and bind_code 1: the user declined the binding.
    FakePortal portal(1, false, 1);
    // The registry wraps the grabber factory; the refusal comes later through the callback given
    // to register_shortcut, not as its return value.
    shell::plugins::GlobalShortcuts all(shell::gtk::plugins::desktop_key_grabber(options()));
    std::vector<shell::HotKeyRefusal> told;
    ASSERT_TRUE(all.register_shortcut(kKey, {}, [&](const HotKey& k, const shell::HotKeyRefusal& r) {
        EXPECT_EQ(k, kKey);
        told.push_back(r);
    }));
    ASSERT_TRUE(eventually([&] { return !told.empty(); })) << testing::PrintToString(portal.calls());
    EXPECT_EQ(told[0].reason, shell::HotKeyRefusal::Reason::unavailable);
    // rfind(prefix, 0) == 0 checks that the message starts with this text.
    EXPECT_EQ(told[0].message.rfind("Super+Shift+F is not bound: the user declined the shortcut in the desktop's "
                                    "dialog, and there is no X11 key grab either: global shortcuts need an X11 display",
                                    0),
              0u)
        << told[0].message;
    EXPECT_FALSE(all.is_registered(kKey));
    // Only one refusal for the one declined binding.
    EXPECT_EQ(told.size(), 1u);
}

// A portal whose global shortcuts are older than the first version is not used; without an X11 display there
// is then no hot key, and the failure says both.
TEST(PortalKeysVersion, AnOlderPortalIsNotUsed) {
    ASSERT_FALSE(bus->address.empty());
    // Version 0 is below the first version the service accepts.
    FakePortal portal(0);
    auto grabber = shell::gtk::plugins::desktop_key_grabber(options())();
    // The factory itself fails: with no usable portal and no X11 display no grabber is made, and
    // the error names both causes.
    ASSERT_FALSE(grabber.has_value());
    EXPECT_NE(grabber.error().find("global shortcuts need an X11 display"), std::string::npos) << grabber.error();
    EXPECT_NE(grabber.error().find("portal is version 0, older than the first"), std::string::npos) << grabber.error();
}

}  // namespace
