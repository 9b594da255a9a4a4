// The desktop's status-notifier watcher, played by a test on a session bus on a thread of its own, with its own
// connection and main context: it takes the items' registrations and says whether a host (a panel that draws
// them) is registered. A host that comes late registers just after the first item has: the watcher's news says
// so, while its answer to the question stays what it was at the start, so that the news alone tells. Calls on
// the registered item go out from the watcher's connection, as a tray host's do.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace shell::testing {

class TrayWatcher {
public:
    struct Host {
        bool at_start = true;     // a host is registered when the watcher starts
        bool comes_late = false;  // a host registers just after the first item has
    };

    // On the bus at `address`, once the watcher has asked for its name; with a host from the start.
    explicit TrayWatcher(std::string address) : TrayWatcher(std::move(address), Host{}) {}
    TrayWatcher(std::string address, Host host)
        : address_(std::move(address)), host_(host), ctx_(g_main_context_new()) {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        while (!ready_) ready_cv_.wait(lock);
    }
    TrayWatcher(const TrayWatcher&) = delete;
    TrayWatcher& operator=(const TrayWatcher&) = delete;
    ~TrayWatcher() {
        stop_ = true;
        g_main_context_wakeup(ctx_);
        thread_.join();
        if (conn_) g_object_unref(conn_);
        g_main_context_unref(ctx_);
    }

    // Whether the watcher holds its well-known name (no other watcher on the bus had it).
    bool owns_name() const { return owned_; }
    // The items that registered, in order.
    std::vector<std::string> items() {
        std::lock_guard lock(mutex_);
        return items_;
    }
    // The bus name of the item that registered last (empty: none has).
    std::string registered() {
        std::lock_guard lock(mutex_);
        return items_.empty() ? std::string() : items_.back();
    }

    // A call on the registered item's bus name; the reply (taken by the caller), or null with the error text.
    GVariant* call(const char* path, const char* iface, const char* method, GVariant* args,
                   std::string* error = nullptr) {
        GError* err = nullptr;
        GVariant* r = g_dbus_connection_call_sync(conn_, registered().c_str(), path, iface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
        if (err) {
            if (error) *error = err->message;
            g_error_free(err);
        }
        return r;
    }
    // A property of the registered item (taken by the caller), or null.
    GVariant* property(const char* path, const char* iface, const char* name) {
        GVariant* r = call(path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name));
        if (!r) return nullptr;
        GVariant* v = nullptr;
        g_variant_get(r, "(v)", &v);
        g_variant_unref(r);
        return v;
    }

private:
    static constexpr const char* kXml = R"xml(
<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>)xml";

    void run() {
        g_main_context_push_thread_default(ctx_);
        conn_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
        static const GDBusInterfaceVTable vt = {&TrayWatcher::on_method, &TrayWatcher::on_property, nullptr, {}};
        if (conn_) {
            g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher", node->interfaces[0], &vt, this, nullptr,
                                              nullptr);
            // DO_NOT_QUEUE: the name now, or not at all.
            GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr,
                                                      nullptr);
            if (r) {
                guint32 answer = 0;
                g_variant_get(r, "(u)", &answer);
                owned_ = answer == 1;   // the primary owner
                g_variant_unref(r);
            }
        }
        {
            std::lock_guard lock(mutex_);
            ready_ = true;
        }
        ready_cv_.notify_all();
        // Blocks until there is work; the destructor wakes it to stop.
        while (!stop_) g_main_context_iteration(ctx_, TRUE);
        g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(ctx_);
    }
    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* inv, gpointer self_ptr) {
        auto* self = static_cast<TrayWatcher*>(self_ptr);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            g_variant_get(params, "(&s)", &service);
            std::lock_guard lock(self->mutex_);
            self->items_.emplace_back(service);
        }
        g_dbus_method_invocation_return_value(inv, nullptr);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0 && std::exchange(self->host_comes_late_, false))
            g_dbus_connection_emit_signal(self->conn_, nullptr, "/StatusNotifierWatcher",
                                          "org.kde.StatusNotifierWatcher", "StatusNotifierHostRegistered", nullptr,
                                          nullptr);
    }
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop,
                                 GError**, gpointer self_ptr) {
        auto* self = static_cast<TrayWatcher*>(self_ptr);
        if (g_strcmp0(prop, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(self->host_.at_start);
        if (g_strcmp0(prop, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        return g_variant_new_strv(nullptr, 0);
    }

    const std::string address_;
    const Host host_;
    bool host_comes_late_ = host_.comes_late;   // the watcher's thread only
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ready_cv_;
    bool ready_ = false;
    std::atomic<bool> stop_{false}, owned_{false};
    GMainContext* const ctx_;   // the watcher's thread's, made before it starts
    GDBusConnection* conn_ = nullptr;
    std::vector<std::string> items_;
};

}  // namespace shell::testing
