// The tray icon as a status-notifier item (org.kde.StatusNotifierItem) with its menu exported as
// com.canonical.dbusmenu, both on the session bus through GDBus. The item registers with the desktop's watcher
// whenever one is on the bus, so a panel that starts later still finds it; when no watcher with a host (the
// panel that draws the items) has shown up a few seconds after the start, the application is told once.
#include "shell/gtk/tray.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace shell::gtk {
namespace {

// Object path where the item interface is registered; the registration in `start` uses it, and the
// watcher learns of the item through the bus name, not this path.
constexpr const char* kItemPath = "/StatusNotifierItem";
// Object path of the exported menu; the item's `Menu` property hands this same path to the host,
// so the two must stay equal.
constexpr const char* kMenuPath = "/MenuBar";
// Used as the watcher's bus name and also as its interface name, both in the signal subscription
// and in the calls made when the watcher appears.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// How long a desktop that is starting (its panel beside the applications of the session) is given to show a host.
constexpr guint kHostGraceSeconds = 5;

// `start` takes interfaces[0] as the item and interfaces[1] as the menu, so the two interfaces
// must stay in this order. Each property declared here needs a case in `on_get_property`, which
// otherwise answers with an unknown-property error.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// Lets `unique_ptr` drop the introspection data's reference instead of deleting it.
struct NodeInfoDeleter {
    void operator()(GDBusNodeInfo* n) const { g_dbus_node_info_unref(n); }
};
// Drops a GObject reference; used for the connection and the cancellable.
struct ObjectDeleter {
    void operator()(gpointer o) const { g_object_unref(o); }
};

// One tray icon: `start` registers it on the bus, and GLib then calls the static callbacks with
// `this` as user data. Because of that, the destructor must undo every registration, watch,
// subscription and timeout before the object's memory goes.
class SniTrayIcon : public TrayIcon {
public:
    explicit SniTrayIcon(TrayIconSpec spec) : spec_(std::move(spec)) {}

    // Runs before the members are destroyed, so `conn_` is still open while the objects and the
    // signal subscription are removed. Clearing `alive_` first stops any action still waiting on a
    // flush. Cancelling makes a pending property answer arrive as an error, which `on_host_known`
    // drops without touching the icon.
    ~SniTrayIcon() override {
        *alive_ = false;
        g_cancellable_cancel(cancellable_.get());
        // Zero once the timeout has fired, because `on_grace_over` clears it; removing a source
        // that is already gone would be an error.
        if (grace_id_) g_source_remove(grace_id_);
        if (watch_id_) g_bus_unwatch_name(watch_id_);
        if (conn_) {
            if (host_signal_) g_dbus_connection_signal_unsubscribe(conn_.get(), host_signal_);
            if (item_reg_) g_dbus_connection_unregister_object(conn_.get(), item_reg_);
            if (menu_reg_) g_dbus_connection_unregister_object(conn_.get(), menu_reg_);
        }
        if (own_id_) g_bus_unown_name(own_id_);
    }

    // Any failure returns at once; whatever was already set up keeps its nonzero id and is undone
    // by the destructor when the caller drops the icon.
    std::expected<void, std::string> start() {
        GError* err = nullptr;
        // The introspection text is constant, so this only fails if the XML above stops parsing.
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &err);
        if (!node) return fail(err);
        node_.reset(node);
        GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        if (!c) return fail(err);
        conn_.reset(c);

        // One static table serves both objects. Each call carries the interface name and this icon
        // as user data, and `on_method` tells the item from the menu by that name.
        static const GDBusInterfaceVTable vtable = {&SniTrayIcon::on_method, &SniTrayIcon::on_get_property, nullptr, {}};
        item_reg_ = g_dbus_connection_register_object(conn_.get(), kItemPath, node_->interfaces[0], &vtable, this,
                                                      nullptr, &err);
        if (!item_reg_) return fail(err);
        menu_reg_ = g_dbus_connection_register_object(conn_.get(), kMenuPath, node_->interfaces[1], &vtable, this,
                                                      nullptr, &err);
        if (!menu_reg_) return fail(err);

        // Counts icons across the whole process, so two icons in one process never ask for the
        // same name. For example, the second icon of process 4242 asks for
        // "org.kde.StatusNotifierItem-4242-2".
        static std::atomic<int> serial{0};
        bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
        // No acquired or lost handlers are passed, so whether the name was actually obtained is
        // never observed here.
        own_id_ = g_bus_own_name_on_connection(conn_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                               nullptr, nullptr, nullptr);
        // Subscribed before the watch starts, so a host that registers at any time after start
        // sets `host_seen_`.
        host_signal_ = g_dbus_connection_signal_subscribe(conn_.get(), kWatcherName, kWatcherName,
                                                          "StatusNotifierHostRegistered", kWatcherPath, nullptr,
                                                          G_DBUS_SIGNAL_FLAGS_NONE, &SniTrayIcon::on_host_registered,
                                                          this, nullptr);
        // Without the flag to autostart the watcher, the appeared callback runs whenever the
        // watcher gains an owner, including at once if it is already on the bus. A panel that
        // restarts therefore gets the item registered again.
        watch_id_ = g_bus_watch_name_on_connection(conn_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   &SniTrayIcon::on_watcher_appeared, nullptr, this, nullptr);
        // Fires once, `kHostGraceSeconds` after start, through `on_grace_over`.
        grace_id_ = g_timeout_add_seconds(kHostGraceSeconds, &SniTrayIcon::on_grace_over, this);
        return {};
    }

private:
    // Takes ownership of `err` and frees it; a null error still yields a message.
    static std::expected<void, std::string> fail(GError* err) {
        std::string text = err ? err->message : "unknown D-Bus failure";
        if (err) g_error_free(err);
        return std::unexpected(text);
    }

    // The registration call passes neither the icon nor a cancellable, so its answer never reaches
    // the icon and `on_registered` only logs failures. The property query does carry `self`, with
    // the cancellable that guards it.
    static void on_watcher_appeared(GDBusConnection* c, const gchar*, const gchar*, gpointer self_ptr) {
        auto* self = static_cast<SniTrayIcon*>(self_ptr);
        g_dbus_connection_call(c, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", self->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                               nullptr, &SniTrayIcon::on_registered, nullptr);
        // Whether the watcher has a host to show the items: a watcher alone shows nothing.
        g_dbus_connection_call(c, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, self->cancellable_.get(),
                               &SniTrayIcon::on_host_known, self);
    }

    // Returns before looking at `self_ptr` whenever the call failed. That matters on cancellation,
    // because the icon may already be freed by then.
    static void on_host_known(GObject* source, GAsyncResult* res, gpointer self_ptr) {
        GError* err = nullptr;
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
        if (!r) {
            // Cancelled: the icon is gone. Any other failure leaves the question open until the grace is over.
            if (err) g_error_free(err);
            return;
        }
        GVariant* v = nullptr;
        g_variant_get(r, "(v)", &v);
        // Only a true boolean counts; false or a value of another type leaves `host_seen_` as it
        // was, for the signal or the grace timer to settle.
        if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v))
            static_cast<SniTrayIcon*>(self_ptr)->host_seen_ = true;
        if (v) g_variant_unref(v);
        g_variant_unref(r);
    }

    // Any host announced by the watcher counts; the signal's arguments are not read.
    static void on_host_registered(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                                   gpointer self_ptr) {
        static_cast<SniTrayIcon*>(self_ptr)->host_seen_ = true;
    }

    // The source is removed after this single run, so `on_no_host` is called at most once. A host
    // that appears after the grace period is not reported to the application.
    static gboolean on_grace_over(gpointer self_ptr) {
        auto* self = static_cast<SniTrayIcon*>(self_ptr);
        self->grace_id_ = 0;
        if (!self->host_seen_ && self->spec_.on_no_host) self->spec_.on_no_host();
        return G_SOURCE_REMOVE;
    }

    static void on_registered(GObject* source, GAsyncResult* res, gpointer) {
        GError* err = nullptr;
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
        if (r) g_variant_unref(r);
        if (err) {
            g_printerr("[tray] registration with the status-notifier watcher failed: %s\n", err->message);
            g_error_free(err);
        }
    }

    // The picture as the protocol wants it: ARGB, 32 bits a pixel, in network byte order.
    GVariant* pixmaps() const {
        // Always returns an array. It is empty when the size is zero or `rgba` holds fewer than
        // width times height times four bytes, and then the host gets no picture.
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
        // Multiplied in `size_t`, so large widths and heights do not overflow `int`.
        const std::size_t n = std::size_t(spec_.width) * spec_.height;
        if (n > 0 && spec_.rgba.size() >= n * 4) {
            std::string argb(n * 4, '\0');
            // Moves alpha to the front of each pixel. For example, RGBA 10 20 30 ff becomes ARGB
            // ff 10 20 30.
            for (std::size_t i = 0; i < n; ++i) {
                argb[i * 4 + 0] = static_cast<char>(spec_.rgba[i * 4 + 3]);
                argb[i * 4 + 1] = static_cast<char>(spec_.rgba[i * 4 + 0]);
                argb[i * 4 + 2] = static_cast<char>(spec_.rgba[i * 4 + 1]);
                argb[i * 4 + 3] = static_cast<char>(spec_.rgba[i * 4 + 2]);
            }
            // GLib copies the elements, so `argb` may go out of scope once this returns.
            GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
            g_variant_builder_add(&b, "(ii@ay)", gint(spec_.width), gint(spec_.height), bytes);
        }
        return g_variant_builder_end(&b);
    }

    // Menu ids: 0 is the root, item k of the spec is k + 1.
    GVariant* item_properties(int id) const {
        // Precondition: `valid_id(id)`, because the index `id - 1` is not checked here.
        GVariantBuilder p;
        g_variant_builder_init(&p, G_VARIANT_TYPE("a{sv}"));
        if (id == 0) {
            g_variant_builder_add(&p, "{sv}", "children-display", g_variant_new_string("submenu"));
        } else {
            // For example, id 3 is `spec_.menu[2]`; a separator gets only `type` and `visible`,
            // with no label.
            const auto& item = spec_.menu[std::size_t(id - 1)];
            if (item.separator) {
                g_variant_builder_add(&p, "{sv}", "type", g_variant_new_string("separator"));
            } else {
                g_variant_builder_add(&p, "{sv}", "label", g_variant_new_string(item.text.c_str()));
                g_variant_builder_add(&p, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
            }
            g_variant_builder_add(&p, "{sv}", "visible", g_variant_new_boolean(TRUE));
        }
        return g_variant_builder_end(&p);
    }

    // With four menu items, ids 0 to 4 are valid and 9 is not; negative ids are refused.
    bool valid_id(int id) const { return id >= 0 && std::size_t(id) <= spec_.menu.size(); }

    // Only the root has children. A depth of -1 lists all items, a depth of 0 returns the root
    // alone, and items are built with one level less, which has no further effect because they
    // never have children.
    GVariant* layout(int id, int depth) const {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (id == 0 && depth != 0)
            for (std::size_t k = 1; k <= spec_.menu.size(); ++k)
                g_variant_builder_add(&children, "v", layout(int(k), depth - 1));
        // `@a{sv}` takes the floating properties, and `&children` ends the builder.
        return g_variant_new("(i@a{sv}av)", id, item_properties(id), &children);
    }

    // Acts on a call once its answer has left for the caller: an action may end the process ("Quit"), and the
    // caller (the tray host) must not be left waiting for an answer that never comes.
    void after_reply(std::function<void()> act) {
        // Heap-allocated and owned by the flush callback. It holds its own copy of the `alive_`
        // pointer, so the flag stays readable after the icon is gone.
        struct Pending {
            std::shared_ptr<bool> alive;
            std::function<void()> act;
        };
        // The reply was queued just before; the flush completes once it has been written. The
        // callback runs on the main context, not inside the method call.
        g_dbus_connection_flush(
            conn_.get(), nullptr,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                // A bus that is gone takes the answer with it; the user's click still counts.
                (void)g_dbus_connection_flush_finish(G_DBUS_CONNECTION(source), res, nullptr);
                // The action is skipped if the icon was destroyed while the flush was pending.
                if (*p->alive) p->act();
            },
            new Pending{alive_, std::move(act)});
    }

    // The id is checked again because `Event` passes it on straight from the bus. Only a "clicked"
    // event on a real, enabled item that is not a separator reaches the application, and it gets
    // the item's own string id, not the bus number; the root, id 0, is ignored.
    void menu_event(int id, const char* event_id) {
        if (id <= 0 || !valid_id(id) || g_strcmp0(event_id, "clicked") != 0) return;
        const auto& item = spec_.menu[std::size_t(id - 1)];
        if (item.separator || !item.enabled || !spec_.on_menu_event) return;
        spec_.on_menu_event(item.id);
    }

    // The protocol reports a whole click, so the application receives a press and then a release
    // for the button.
    void click(MouseButton button) {
        if (!spec_.on_icon_event) return;
        // The protocol reports a whole click; the application sees the press and the release of it.
        for (auto state : {MouseButtonState::down, MouseButtonState::up})
            spec_.on_icon_event(TrayIconEvent{TrayIconEvent::Kind::click, button, state});
    }

    // Item methods are answered with an empty reply before anything is done. `Scroll` is answered
    // too, but it falls into the final `else return` and has no effect.
    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* inv, gpointer self_ptr) {
        auto* self = static_cast<SniTrayIcon*>(self_ptr);
        std::string m = method;
        if (g_strcmp0(iface, "org.kde.StatusNotifierItem") == 0) {
            g_dbus_method_invocation_return_value(inv, nullptr);
            // Activate maps to the left button, SecondaryActivate to the middle button and
            // ContextMenu to the right button.
            MouseButton button;
            if (m == "Activate") button = MouseButton::left;
            else if (m == "SecondaryActivate") button = MouseButton::middle;
            else if (m == "ContextMenu") button = MouseButton::right;
            else return;
            // Captures `self` by pointer; the `alive_` flag checked in `after_reply` keeps this
            // from running after the icon is gone.
            self->after_reply([self, button] { self->click(button); });
            return;
        }
        // Ids and names from the bus are checked before use: any peer on the session bus may call.
        if (m == "GetLayout") {
            // The requested property names are ignored, and every property of each item is
            // returned.
            gint32 parent = 0, depth = 0;
            g_variant_get_child(params, 0, "i", &parent);
            g_variant_get_child(params, 1, "i", &depth);
            // For example, a parent id of 42 against a four-item menu answers with the error "no
            // such item".
            if (!self->valid_id(parent))
                return g_dbus_method_invocation_return_dbus_error(inv, "com.canonical.dbusmenu.Error", "no such item");
            // `revision_` is never changed in this class, so every layout is reported as revision
            // 1.
            g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", self->revision_,
                                                                     self->layout(parent, depth)));
        } else if (m == "GetGroupProperties") {
            // An empty id list means every item, including the root 0; any id that is not valid is
            // dropped without an entry or an error.
            GVariantIter* ids = nullptr;
            g_variant_get_child(params, 0, "ai", &ids);
            GVariantBuilder out;
            g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
            gint32 id = 0;
            bool all = g_variant_iter_n_children(ids) == 0;
            if (all) {
                for (std::size_t k = 0; k <= self->spec_.menu.size(); ++k)
                    g_variant_builder_add(&out, "(i@a{sv})", gint(k), self->item_properties(int(k)));
            } else {
                while (g_variant_iter_next(ids, "i", &id))
                    if (self->valid_id(id)) g_variant_builder_add(&out, "(i@a{sv})", id, self->item_properties(id));
            }
            // The iterator from `ai` is newly allocated and must be freed here.
            g_variant_iter_free(ids);
            g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &out));
        } else if (m == "GetProperty") {
            // `&s` borrows the name from `params`, which is still alive during this call.
            gint32 id = 0;
            const gchar* name = nullptr;
            g_variant_get(params, "(i&s)", &id, &name);
            // The properties come back floating; sinking them makes the single unref below free
            // them.
            GVariant* props = self->valid_id(id) ? g_variant_ref_sink(self->item_properties(id)) : nullptr;
            // A property the item lacks gives no value and so the error below. For example,
            // "label" is absent on a separator.
            GVariant* v = props ? g_variant_lookup_value(props, name, nullptr) : nullptr;
            if (props) g_variant_unref(props);
            if (!v)
                return g_dbus_method_invocation_return_dbus_error(inv, "com.canonical.dbusmenu.Error", "no such property");
            // Packing takes its own reference to `v`, so `v` is released after the reply is built.
            g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", v));
            g_variant_unref(v);
        } else if (m == "Event") {
            // The event name is copied into a `std::string` because the borrowed `&s` points into
            // `params`, and the action runs later, after the call has returned.
            gint32 id = 0;
            const gchar* event_id = nullptr;
            GVariant* data = nullptr;
            guint32 ts = 0;
            g_variant_get(params, "(i&svu)", &id, &event_id, &data, &ts);
            std::string ev = event_id ? event_id : "";
            // `v` yields a new reference, which is released here because the event data is not
            // used.
            if (data) g_variant_unref(data);
            g_dbus_method_invocation_return_value(inv, nullptr);
            self->after_reply([self, id, ev] { self->menu_event(id, ev.c_str()); });
        } else if (m == "EventGroup") {
            // Unknown ids come back in `idErrors`; the valid ones are acted on in order after the
            // reply. The root id 0 passes this check, but `menu_event` then ignores it.
            GVariantIter* events = nullptr;
            g_variant_get(params, "(a(isvu))", &events);
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            std::vector<std::pair<int, std::string>> todo;
            gint32 id = 0;
            const gchar* event_id = nullptr;
            GVariant* data = nullptr;
            guint32 ts = 0;
            while (g_variant_iter_next(events, "(i&svu)", &id, &event_id, &data, &ts)) {
                if (self->valid_id(id)) todo.emplace_back(id, event_id ? event_id : "");
                else g_variant_builder_add(&errors, "i", id);
                if (data) g_variant_unref(data);
            }
            g_variant_iter_free(events);
            g_dbus_method_invocation_return_value(inv, g_variant_new("(ai)", &errors));
            self->after_reply([self, todo = std::move(todo)] {
                for (auto& [i, e] : todo) self->menu_event(i, e.c_str());
            });
        } else if (m == "AboutToShow") {
            // The menu never changes after start, so no update is ever needed.
            g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
        } else if (m == "AboutToShowGroup") {
            // Both lists stay empty: no item needs an update and no id is reported as an error.
            GVariantBuilder a, b;
            g_variant_builder_init(&a, G_VARIANT_TYPE("ai"));
            g_variant_builder_init(&b, G_VARIANT_TYPE("ai"));
            g_dbus_method_invocation_return_value(inv, g_variant_new("(aiai)", &a, &b));
        } else {
            // The reply names the unknown method.
            g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", method);
        }
    }

    // Each icon answers with fixed values apart from the id, the title, the picture and
    // `ItemIsMenu`. Because `IconName` is empty, the host draws `IconPixmap`.
    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* iface,
                                     const gchar* prop, GError** error, gpointer self_ptr) {
        auto* self = static_cast<SniTrayIcon*>(self_ptr);
        std::string p = prop;
        if (g_strcmp0(iface, "com.canonical.dbusmenu") == 0) {
            // The menu protocol version this object reports.
            if (p == "Version") return g_variant_new_uint32(3);
            if (p == "TextDirection") return g_variant_new_string("ltr");
            if (p == "Status") return g_variant_new_string("normal");
            if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
        } else {
            if (p == "Category") return g_variant_new_string("ApplicationStatus");
            if (p == "Id") return g_variant_new_string(self->spec_.id.c_str());
            if (p == "Title") return g_variant_new_string(self->spec_.title.c_str());
            if (p == "Status") return g_variant_new_string("Active");
            if (p == "WindowId") return g_variant_new_int32(0);
            if (p == "IconName") return g_variant_new_string("");
            if (p == "IconPixmap") return self->pixmaps();
            if (p == "ToolTip") {
                GVariantBuilder empty;
                g_variant_builder_init(&empty, G_VARIANT_TYPE("a(iiay)"));
                // The tooltip carries no icon name and no picture; its title is the item's title
                // and its body is empty.
                return g_variant_new("(sa(iiay)ss)", "", &empty, self->spec_.title.c_str(), "");
            }
            // Not a menu: a left click is the item's activation, which the application handles itself.
            if (p == "ItemIsMenu") return g_variant_new_boolean(self->spec_.menu_on_left_click);
            // Must match `kMenuPath`, where the menu object is registered.
            if (p == "Menu") return g_variant_new_object_path(kMenuPath);
        }
        // Reached by any name not matched above, for example a menu property asked of the item.
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", prop);
        return nullptr;
    }

    // Read by the property and method callbacks and by `on_grace_over`.
    TrayIconSpec spec_;
    std::unique_ptr<GDBusNodeInfo, NodeInfoDeleter> node_;
    // Kept for the whole life of the icon, so the destructor can unregister on the same
    // connection.
    std::unique_ptr<GDBusConnection, ObjectDeleter> conn_;
    std::string bus_name_;
    // For these ids, zero means not set up; the destructor undoes only the nonzero ones.
    guint item_reg_ = 0;
    guint menu_reg_ = 0;
    guint own_id_ = 0;
    guint watch_id_ = 0;
    guint host_signal_ = 0;
    guint grace_id_ = 0;
    // Set either by the watcher's answer in `on_host_known` or by the host-registered signal; it
    // is read only once, when the grace period ends.
    bool host_seen_ = false;
    // Cancelled when the icon goes, so that no answer still on its way reaches it.
    std::unique_ptr<GCancellable, ObjectDeleter> cancellable_{g_cancellable_new()};
    guint32 revision_ = 1;
    // Cleared when the icon goes, for actions still waiting on their answer's flush.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// `create` returns an icon only after `start` succeeds. On failure the icon is destroyed right
// away, and its destructor undoes whatever `start` had already set up.
class SniTrayService : public TrayService {
public:
    std::expected<std::unique_ptr<TrayIcon>, std::string> create(TrayIconSpec spec) override {
        auto icon = std::make_unique<SniTrayIcon>(std::move(spec));
        if (auto r = icon->start(); !r) return std::unexpected(r.error());
        return icon;
    }
};

}  // namespace

// Each service call creates an independent icon with its own bus name.
std::unique_ptr<TrayService> make_tray_service() { return std::make_unique<SniTrayService>(); }

}  // namespace shell::gtk
