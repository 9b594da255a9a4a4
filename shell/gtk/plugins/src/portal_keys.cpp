// Global hot keys in a Wayland session, through the desktop's global-shortcuts portal
// (org.freedesktop.portal.GlobalShortcuts on the session bus). An X11 key grab sees keys there only while an X11
// window has the focus; the portal sees them everywhere. Each hot key gets a session of its own with one shortcut
// bound in it; the desktop asks the user once, and the portal's Activated and Deactivated signals for that session
// become the hot key's presses and releases. A portal without the interface, or a binding that the user or the
// desktop refuses, leaves the hot key to the X11 grab. A portal that leaves the bus and comes back (a restart of
// the desktop's portal) gets the hot keys bound again; the application's end closes the sessions.
//
// Every call follows the portal's request pattern: the Response signal of the request object, whose path the
// handle token predicts, is listened to before the call goes out, so that no answer is missed. Signals are taken
// only from the portal's present unique name and only for this application's own sessions and requests.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "activation.hpp"
#include "glib_holders.hpp"
#include "key_names.hpp"
#include "shell/plugins/gtk.hpp"

namespace shell::gtk::plugins {
namespace {

using glib::GErrorPtr;
using glib::GObjectPtr;
using shell::HotKey;
using shell::HotKeyHandler;
using shell::HotKeyRefusal;
using shell::HotKeyState;
using shell::plugins::KeyGrabber;

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";
constexpr const char* kRegistry = "org.freedesktop.host.portal.Registry";
// The first call may start the portal, and the portal the desktop's backends.
constexpr int kFirstCallTimeoutMs = 10000;
constexpr int kCloseTimeoutMs = 1000;

bool wayland_session() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (display && *display) || (type && std::string_view(type) == "wayland");
}

void say(const std::string& line) { std::fprintf(stderr, "[global-shortcut] %s\n", line.c_str()); }

std::string dbus_text(GError* e) {
    if (e) g_dbus_error_strip_remote_error(e);
    return glib::error_text(e);
}

// The trigger in the syntax of the desktop's shortcuts specification: "SHIFT+LOGO+f".
std::string portal_trigger(const HotKey& k) {
    std::string t;
    if (k.modifiers & kModControl) t += "CTRL+";
    if (k.modifiers & kModAlt) t += "ALT+";
    if (k.modifiers & kModShift) t += "SHIFT+";
    if (k.modifiers & kModSuper) t += "LOGO+";
    return t + keysym_name(k.key);
}

// A unique bus name as the portal writes it in the paths of requests and sessions: ":1.42" is "1_42".
std::string path_element(std::string_view unique) {
    std::string out;
    for (char c : unique.substr(unique.starts_with(':') ? 1 : 0)) out += c == '.' ? '_' : c;
    return out;
}

// A string entry of an a{sv}, or "".
std::string string_entry(GVariant* dict, const char* key) {
    const char* value = nullptr;
    if (dict && g_variant_lookup(dict, key, "&s", &value) && value) return value;
    return {};
}

// An activation token as the window system takes one (a startup-notification id is short printable ASCII), or
// "" for anything else: the window is then presented with the time of the request alone.
std::string usable_token(std::string token) {
    if (token.size() > 512) return {};
    for (unsigned char c : token)
        if (c <= ' ' || c > '~') return {};
    return token;
}

// Why a request came back without what it asked for, by the request's response code.
std::string session_refused(guint32 code) {
    if (code == 1) return "the desktop's portal declined to open a session";
    return "the desktop's portal could not open a session (response " + std::to_string(code) + ")";
}
std::string binding_refused(guint32 code) {
    if (code == 1) return "the user declined the shortcut in the desktop's dialog";
    return "the desktop's portal did not bind the shortcut (response " + std::to_string(code) + ")";
}

// What the portal on the bus offers: its unique name and the version of its global-shortcuts interface, once
// the application is registered with its host registry where it has one (registering must come first).
struct Portal {
    std::string owner;
    guint32 version = 0;
};

std::expected<Portal, std::string> probe(GDBusConnection* bus, const std::string& app_id) {
    if (!app_id.empty()) {
        GError* e = nullptr;
        GVariant* r = g_dbus_connection_call_sync(bus, kPortal, kPortalPath, kRegistry, "Register",
                                                  g_variant_new("(sa{sv})", app_id.c_str(), nullptr), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kFirstCallTimeoutMs, nullptr, &e);
        GErrorPtr err(e);
        if (r) g_variant_unref(r);
        // No portal at all; anything else (a portal without the registry, before 1.19, or one that will not take
        // the id) goes on without, the portal then naming the application as it otherwise would.
        if (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
            g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
            g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
            g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY))
            return std::unexpected("there is no desktop portal on the session bus (" + dbus_text(e) + ")");
    }
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                              g_variant_new("(ss)", kShortcuts, "version"), G_VARIANT_TYPE("(v)"),
                                              G_DBUS_CALL_FLAGS_NONE, kFirstCallTimeoutMs, nullptr, &e);
    GErrorPtr err(e);
    if (!r) {
        if (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
            g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
            return std::unexpected("there is no desktop portal on the session bus (" + dbus_text(e) + ")");
        return std::unexpected("the desktop's portal has no global shortcuts (" + dbus_text(e) + ")");
    }
    Portal p;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) p.version = g_variant_get_uint32(v);
    if (v) g_variant_unref(v);
    g_variant_unref(r);
    if (p.version < 1)
        return std::unexpected("the desktop's global-shortcuts portal is version " + std::to_string(p.version) +
                               ", older than the first that binds shortcuts");
    r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetNameOwner", g_variant_new("(s)", kPortal), G_VARIANT_TYPE("(s)"),
                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &e);
    err.reset(e);
    if (!r) return std::unexpected("the desktop's portal left the session bus (" + dbus_text(e) + ")");
    const char* owner = nullptr;
    g_variant_get(r, "(&s)", &owner);
    p.owner = owner ? owner : "";
    g_variant_unref(r);
    return p;
}

class PortalKeyGrabber : public KeyGrabber {
public:
    // On the portal's road.
    PortalKeyGrabber(GObjectPtr<GDBusConnection> bus, PortalShortcutOptions options, Portal portal)
        : bus_(std::move(bus)), options_(std::move(options)), owner_(std::move(portal.owner)) {
        GDBusConnection* c = bus_.get();
        activated_ = g_dbus_connection_signal_subscribe(c, nullptr, kShortcuts, "Activated", kPortalPath, nullptr,
                                                        G_DBUS_SIGNAL_FLAGS_NONE, &PortalKeyGrabber::on_activation, this,
                                                        nullptr);
        deactivated_ = g_dbus_connection_signal_subscribe(c, nullptr, kShortcuts, "Deactivated", kPortalPath, nullptr,
                                                          G_DBUS_SIGNAL_FLAGS_NONE, &PortalKeyGrabber::on_activation,
                                                          this, nullptr);
        watch_ = g_bus_watch_name_on_connection(c, kPortal, G_BUS_NAME_WATCHER_FLAGS_NONE, &PortalKeyGrabber::on_appeared,
                                                &PortalKeyGrabber::on_vanished, this, nullptr);
    }
    // On the X11 grab's road from the start, for this reason.
    PortalKeyGrabber(std::unique_ptr<KeyGrabber> x11, std::string why) : x11_(std::move(x11)), x11_road_(std::move(why)) {
        forward_to_listener();
    }

    ~PortalKeyGrabber() override {
        for (auto& b : bindings_) forget(*b);
        if (watch_) g_bus_unwatch_name(watch_);
        if (activated_) g_dbus_connection_signal_unsubscribe(bus_.get(), activated_);
        if (deactivated_) g_dbus_connection_signal_unsubscribe(bus_.get(), deactivated_);
    }

    std::expected<void, HotKeyRefusal> grab(const HotKey& key) override {
        if (!x11_road_.empty()) {
            if (auto r = x11_->grab(key); !r) return r;   // the caller says why
            say(key.text() + " goes through an X11 key grab: " + x11_road_);
            return {};
        }
        auto b = std::make_unique<Binding>();
        b->key = key;
        if (auto it = options_.named.find(key); it != options_.named.end()) {
            b->id = it->second.id;
            b->description = it->second.description;
        } else {
            b->id = b->description = key.text();
        }
        Binding& added = *bindings_.emplace_back(std::move(b));
        // While the portal is away, the binding waits for it to come back.
        if (!owner_.empty()) create_session(added);
        return {};
    }

    void ungrab(const HotKey& key) override {
        for (auto it = bindings_.begin(); it != bindings_.end(); ++it) {
            if ((*it)->key != key) continue;
            close_session(**it);
            forget(**it);
            bindings_.erase(it);
            return;
        }
        if (x11_) x11_->ungrab(key);
    }

    void set_listener(HotKeyHandler listener) override { listener_ = std::move(listener); }
    void set_refusal_listener(shell::HotKeyRefusalHandler listener) override { refusal_listener_ = std::move(listener); }

    void end() override {
        for (auto& b : bindings_) {
            if (b->session.empty() || owner_.empty()) continue;
            // Waited for: the process ends right after, and a call still queued would be lost.
            GVariant* r = g_dbus_connection_call_sync(bus_.get(), owner_.c_str(), b->session.c_str(), kSession, "Close",
                                                      nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                      kCloseTimeoutMs, nullptr, nullptr);
            if (r) g_variant_unref(r);
            b->session.clear();
            forget(*b);
        }
    }

private:
    struct Binding {
        HotKey key;
        std::string id;
        std::string description;
        enum class Step { waiting, creating, binding, bound } step = Step::waiting;
        std::string request;   // the path of the request being answered
        std::string session;   // the session's path, once the portal has made it
        guint response = 0;    // the subscription to the request's Response
        GObjectPtr<GCancellable> cancel;
    };

    // A call in flight: its binding may be gone by the time the answer comes, and then the call was cancelled.
    struct Call {
        PortalKeyGrabber* self;
        Binding* binding;
        std::string request;   // the path that the call's handle token predicts
    };

    void forward_to_listener() {
        x11_->set_listener([this](const HotKey& k, HotKeyState s) {
            if (listener_) listener_(k, s);
        });
    }

    std::expected<void, HotKeyRefusal> x11_grab(const HotKey& key) {
        if (!x11_ && !x11_failure_) {
            auto g = x11_key_grabber()();
            if (!g) {
                x11_failure_ = g.error();
            } else {
                x11_ = std::move(*g);
                forward_to_listener();
            }
        }
        if (!x11_) return std::unexpected(HotKeyRefusal{HotKeyRefusal::Reason::unavailable, *x11_failure_});
        return x11_->grab(key);
    }

    Binding* find(const std::string& path, std::string Binding::*where) {
        for (auto& b : bindings_)
            if ((*b).*where == path) return b.get();
        return nullptr;
    }

    // Drops what is pending for a binding (its call and the request it waits on), keeping the binding.
    void forget(Binding& b) {
        if (b.cancel) g_cancellable_cancel(b.cancel.get());
        b.cancel.reset();
        if (b.response) g_dbus_connection_signal_unsubscribe(bus_.get(), b.response);
        b.response = 0;
        b.request.clear();
    }

    void close_session(Binding& b) {
        if (b.session.empty() || owner_.empty()) return;
        g_dbus_connection_call(bus_.get(), owner_.c_str(), b.session.c_str(), kSession, "Close", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, kCloseTimeoutMs, nullptr, nullptr, nullptr);
        b.session.clear();
    }

    // A token for a request or a session path: unique on this connection, and an object-path element.
    std::string token() { return "shell" + std::to_string(++serial_) + "_" + std::to_string(g_random_int()); }

    // Listens for the answer to the request that this token names, before the call is made.
    std::string await_response(Binding& b, const std::string& handle_path) {
        if (b.response) g_dbus_connection_signal_unsubscribe(bus_.get(), b.response);
        b.request = handle_path;
        b.response = g_dbus_connection_signal_subscribe(bus_.get(), nullptr, kRequest, "Response", handle_path.c_str(),
                                                        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &PortalKeyGrabber::on_response,
                                                        this, nullptr);
        return handle_path;
    }

    std::string request_path(const std::string& token) const {
        const char* unique = g_dbus_connection_get_unique_name(bus_.get());
        return std::string(kPortalPath) + "/request/" + path_element(unique ? unique : "") + "/" + token;
    }

    void create_session(Binding& b) {
        forget(b);
        b.cancel.reset(g_cancellable_new());
        b.step = Binding::Step::creating;
        b.session.clear();
        const std::string handle = token();
        const std::string request = await_response(b, request_path(handle));
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle.c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token().c_str()));
        g_dbus_connection_call(bus_.get(), owner_.c_str(), kPortalPath, kShortcuts, "CreateSession",
                               g_variant_new("(a{sv})", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                               -1, b.cancel.get(), &PortalKeyGrabber::on_call_reply, new Call{this, &b, request});
    }

    void bind_shortcut(Binding& b, const std::string& session) {
        b.step = Binding::Step::binding;
        b.session = session;
        const std::string handle = token();
        const std::string request = await_response(b, request_path(handle));
        GVariantBuilder shortcut;
        g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&shortcut, "{sv}", "description", g_variant_new_string(b.description.c_str()));
        g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger", g_variant_new_string(portal_trigger(b.key).c_str()));
        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
        g_variant_builder_add(&shortcuts, "(sa{sv})", b.id.c_str(), &shortcut);
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle.c_str()));
        g_dbus_connection_call(bus_.get(), owner_.c_str(), kPortalPath, kShortcuts, "BindShortcuts",
                               g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &shortcuts, "", &options),
                               G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, b.cancel.get(),
                               &PortalKeyGrabber::on_call_reply, new Call{this, &b, request});
    }

    // The hot key leaves the portal's road for the X11 grab's, and says why. Where the X11 grab is refused too,
    // the hot key is not bound: the grab answered long ago, so the refusal goes to its listener, which says why
    // (as the caller of a grab refused at once does).
    void fall_back(Binding& b, const std::string& why) {
        close_session(b);
        forget(b);
        const HotKey key = b.key;
        std::erase_if(bindings_, [&](const std::unique_ptr<Binding>& p) { return p.get() == &b; });
        auto r = x11_grab(key);
        if (r) return say(key.text() + " goes through an X11 key grab: " + why);
        HotKeyRefusal refusal{r.error().reason,
                              key.text() + " is not bound: " + why + ", and there is no X11 key grab either: " +
                                  r.error().message};
        if (refusal_listener_) refusal_listener_(key, refusal);
        else say(refusal.message);
    }

    static void on_call_reply(GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* e = nullptr;
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &e);
        GErrorPtr err(e);
        if (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;   // the binding may be gone
        PortalKeyGrabber* self = call->self;
        Binding& b = *call->binding;
        if (!r) return self->fall_back(b, "the desktop's portal refused the request (" + dbus_text(e) + ")");
        const char* handle = nullptr;
        g_variant_get(r, "(&o)", &handle);
        // A portal that put the request elsewhere than the token says (older ones did) answers there. A request
        // already answered (the Response may come before the reply) is left alone.
        if (handle && b.request == call->request && b.request != handle) self->await_response(b, handle);
        g_variant_unref(r);
    }

    static void on_response(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar*,
                            GVariant* params, gpointer self_ptr) {
        auto* self = static_cast<PortalKeyGrabber*>(self_ptr);
        // Only the portal answers its requests.
        if (self->owner_.empty() || !sender || self->owner_ != sender) return;
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
        Binding* b = self->find(path, &Binding::request);
        if (!b) return;
        g_dbus_connection_signal_unsubscribe(self->bus_.get(), b->response);
        b->response = 0;
        b->request.clear();
        guint32 code = 2;
        GVariant* results = nullptr;
        g_variant_get(params, "(u@a{sv})", &code, &results);
        if (b->step == Binding::Step::creating) self->session_created(*b, code, results);
        else if (b->step == Binding::Step::binding) self->shortcut_bound(*b, code, results);
        if (results) g_variant_unref(results);
    }

    void session_created(Binding& b, guint32 code, GVariant* results) {
        if (code != 0) return fall_back(b, session_refused(code));
        // Given as a string by every portal so far, although it is an object path.
        const char* session = nullptr;
        if (!g_variant_lookup(results, "session_handle", "&s", &session) &&
            !g_variant_lookup(results, "session_handle", "&o", &session))
            session = nullptr;
        if (!session || !g_variant_is_object_path(session))
            return fall_back(b, "the desktop's portal gave no session");
        bind_shortcut(b, session);
    }

    void shortcut_bound(Binding& b, guint32 code, GVariant* results) {
        if (code != 0) return fall_back(b, binding_refused(code));
        // The shortcuts that were bound: a subset of those asked for, perhaps none.
        std::string trigger;
        GVariant* bound = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
        if (bound) {
            bool ours = false;
            GVariantIter it;
            g_variant_iter_init(&it, bound);
            const char* id = nullptr;
            GVariant* info = nullptr;
            while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &info)) {
                if (!ours && b.id == id) {
                    ours = true;
                    trigger = string_entry(info, "trigger_description");
                }
                g_variant_unref(info);
            }
            g_variant_unref(bound);
            if (!ours) return fall_back(b, "the desktop did not bind the shortcut");
        }
        b.step = Binding::Step::bound;
        say(b.key.text() + " goes through the desktop's global-shortcuts portal" +
            (trigger.empty() ? std::string() : " (the desktop shows it as " + trigger + ")"));
    }

    static void on_activation(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* member,
                              GVariant* params, gpointer self_ptr) {
        auto* self = static_cast<PortalKeyGrabber*>(self_ptr);
        // Anyone on the bus may send a signal of this name: only the portal's, for a session of ours, is a hot key.
        if (self->owner_.empty() || !sender || self->owner_ != sender) return;
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
        const char* session = nullptr;
        const char* id = nullptr;
        guint64 time = 0;
        GVariant* options = nullptr;
        g_variant_get(params, "(&o&st@a{sv})", &session, &id, &time, &options);
        std::string activation = usable_token(string_entry(options, "activation_token"));
        g_variant_unref(options);
        Binding* b = self->find(session, &Binding::session);
        if (!b || b->step != Binding::Step::bound || b->id != id || !self->listener_) return;
        const HotKey key = b->key;   // the listener may let go of the hot key
        const bool pressed = std::string_view(member) == "Activated";
        // A window that the hot key shows takes the focus with the desktop's token for this activation.
        ActivationScope scope(pressed ? std::move(activation) : std::string());
        self->listener_(key, pressed ? HotKeyState::pressed : HotKeyState::released);
    }

    // The portal came onto the bus: at the start (already known), or back after it left.
    static void on_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self_ptr) {
        auto* self = static_cast<PortalKeyGrabber*>(self_ptr);
        if (!owner || self->owner_ == owner) return;
        auto portal = probe(self->bus_.get(), self->options_.app_id);
        std::vector<Binding*> all;
        for (auto& b : self->bindings_) all.push_back(b.get());
        if (!portal) {
            for (Binding* b : all) self->fall_back(*b, portal.error());
            return;
        }
        self->owner_ = portal->owner;
        for (Binding* b : all) self->create_session(*b);
    }

    static void on_vanished(GDBusConnection*, const gchar*, gpointer self_ptr) {
        auto* self = static_cast<PortalKeyGrabber*>(self_ptr);
        if (self->owner_.empty()) return;
        self->owner_.clear();
        // Its sessions went with it.
        for (auto& b : self->bindings_) {
            self->forget(*b);
            b->session.clear();
            b->step = Binding::Step::waiting;
        }
        if (!self->bindings_.empty())
            say("the desktop's portal left the session bus: its hot keys are bound again when it comes back");
    }

    GObjectPtr<GDBusConnection> bus_;
    PortalShortcutOptions options_;
    std::string owner_;   // the portal's unique name while it is on the bus
    guint activated_ = 0, deactivated_ = 0, watch_ = 0;
    unsigned serial_ = 0;
    std::vector<std::unique_ptr<Binding>> bindings_;   // the hot keys on the portal's road
    HotKeyHandler listener_;
    shell::HotKeyRefusalHandler refusal_listener_;
    std::unique_ptr<KeyGrabber> x11_;
    std::optional<std::string> x11_failure_;
    std::string x11_road_;   // why every hot key takes the X11 grab's road, when it does
};

std::expected<std::unique_ptr<KeyGrabber>, std::string> open_desktop_grabber(const PortalShortcutOptions& options) {
    auto x11 = x11_key_grabber();
    if (!wayland_session()) return x11();
    GError* e = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e));
    GErrorPtr err(e);
    auto portal = bus ? probe(bus.get(), options.app_id)
                      : std::expected<Portal, std::string>(std::unexpected("there is no session bus (" + dbus_text(e) + ")"));
    if (portal) return std::unique_ptr<KeyGrabber>(new PortalKeyGrabber(std::move(bus), options, std::move(*portal)));
    auto grabber = x11();
    if (!grabber) return std::unexpected(grabber.error() + "; and " + portal.error());
    return std::unique_ptr<KeyGrabber>(new PortalKeyGrabber(std::move(*grabber), portal.error()));
}

}  // namespace

shell::plugins::KeyGrabberFactory desktop_key_grabber(PortalShortcutOptions options) {
    return [options = std::move(options)] { return open_desktop_grabber(options); };
}

}  // namespace shell::gtk::plugins
