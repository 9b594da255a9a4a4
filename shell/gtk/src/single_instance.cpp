// The single instance: the application's identifier owned on the session bus (org.freedesktop.DBus RequestName,
// never queued), org.freedesktop.Application.Activate served on its object path, and a lock file in the data
// folder for what the bus cannot see (a second session, or no bus at all).
#include "shell/gtk/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <optional>
#include <thread>

#include "glib_holders.hpp"

namespace shell::gtk {
namespace {

using Clock = std::chrono::steady_clock;
using glib::error_text;
using glib::GErrorPtr;
using glib::GObjectPtr;

constexpr const char* kAppInterface = "org.freedesktop.Application";
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg name="platform_data" type="a{sv}" direction="in"/></method>
  </interface>
</node>)xml";
constexpr guint32 kDoNotQueue = 4;   // RequestName: fail at once instead of waiting in the name's queue
constexpr guint32 kPrimaryOwner = 1, kAlreadyOwner = 4;
constexpr auto kRetryPause = std::chrono::milliseconds(20);

// "/org/example/App" for "org.example.App", as the freedesktop application interface places it.
std::string object_path_of(const std::string& app_id) {
    std::string path = "/";
    for (char c : app_id) path += c == '.' ? '/' : c == '-' ? '_' : c;
    return path;
}

class Hold : public InstanceHold {
public:
    ~Hold() override {
        if (registration_) g_dbus_connection_unregister_object(bus_.get(), registration_);
        if (lock_fd_ >= 0) ::close(lock_fd_);
    }
    void on_activate(std::function<void()> fn) override { activate_ = std::move(fn); }

    // Serves Activate on the connection; calls come to the main loop of the calling (main) thread.
    bool serve(GDBusConnection* bus, const std::string& path) {
        std::unique_ptr<GDBusNodeInfo, decltype(&g_dbus_node_info_unref)> node(
            g_dbus_node_info_new_for_xml(kIntrospection, nullptr), &g_dbus_node_info_unref);
        if (!node) return false;
        static const GDBusInterfaceVTable vtable = {&Hold::on_method_call, nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(bus, path.c_str(), node->interfaces[0], &vtable, this,
                                                          nullptr, nullptr);
        if (!registration_) return false;
        bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
        return true;
    }
    void keep_lock(int fd) { lock_fd_ = fd; }

private:
    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                               GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
        // Any program of this user's session may ask; all it can do is show the panel, as the tray can. The
        // platform data (start-up notification and the like) is not used.
        auto* hold = static_cast<Hold*>(self);
        if (std::strcmp(method, "Activate") == 0 && hold->activate_) hold->activate_();
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    GObjectPtr<GDBusConnection> bus_;
    guint registration_ = 0;
    int lock_fd_ = -1;
    std::function<void()> activate_;
};

std::optional<guint32> call_bus_u(GDBusConnection* bus, const char* method, GVariant* args, GErrorPtr& err) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, args, G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
    err.reset(raw);
    if (!reply) return std::nullopt;
    guint32 value = 0;
    g_variant_get(reply, "(u)", &value);
    g_variant_unref(reply);
    return value;
}

// Errors that mean the owner of the name went away between our look-up and our call: the name is worth
// asking for again.
bool owner_gone(const GError* e) {
    return e && (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                 g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                 g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY));
}

std::string process_text(pid_t pid) { return pid > 0 ? " (process " + std::to_string(pid) + ")" : std::string(); }

enum class BusResult { owner, handed_over, refused, unavailable };

// Owns the name, or asks its owner to show itself. A start whose parent owns the name is that owner's restart
// into a new version: it waits for its parent to end rather than handing over to a process on its way out.
BusResult claim_name(GDBusConnection* bus, const InstanceOptions& o, Clock::time_point deadline, std::string& message) {
    const std::string path = object_path_of(o.app_id);
    auto again = [&] {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kRetryPause);
        return true;
    };
    while (true) {
        GErrorPtr err;
        auto reply = call_bus_u(bus, "RequestName", g_variant_new("(su)", o.app_id.c_str(), kDoNotQueue), err);
        if (!reply) return BusResult::unavailable;
        if (*reply == kPrimaryOwner || *reply == kAlreadyOwner) return BusResult::owner;

        auto owner = call_bus_u(bus, "GetConnectionUnixProcessID", g_variant_new("(s)", o.app_id.c_str()), err);
        if (!owner && owner_gone(err.get()) && again()) continue;   // it just went: ask for the name again
        const pid_t owner_pid = owner ? pid_t(*owner) : 0;
        if (owner_pid > 0 && owner_pid == ::getppid() && again()) continue;

        GVariantBuilder no_platform_data;
        g_variant_builder_init(&no_platform_data, G_VARIANT_TYPE("a{sv}"));
        GError* raw = nullptr;
        GVariant* answer = g_dbus_connection_call_sync(bus, o.app_id.c_str(), path.c_str(), kAppInterface, "Activate",
                                                       g_variant_new("(a{sv})", &no_platform_data), nullptr,
                                                       G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                       int(o.activate_timeout.count()), nullptr, &raw);
        err.reset(raw);
        if (answer) {
            g_variant_unref(answer);
            message = o.app_name + " is already running" + process_text(owner_pid) + ": asked it to show its panel";
            return BusResult::handed_over;
        }
        // An owner that ended while we called (a quit, the old process of a restart) leaves the name free.
        if (owner_gone(err.get()) && again()) continue;
        message = o.app_name + " is already running" + process_text(owner_pid) +
                  " but did not answer the request to show its panel: " + error_text(err.get());
        return BusResult::refused;
    }
}

pid_t read_pid(int fd) {
    char buf[32] = {};
    ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return 0;
    pid_t pid = 0;
    for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) {
        pid = pid * 10 + (buf[i] - '0');
        if (pid > 1 << 22) return 0;   // more than the kernel's largest pid: not one of ours
    }
    return pid;
}

// Takes the data folder's lock file, or says who has it. The parent's lock (a restart) is waited for.
std::expected<int, std::string> lock_folder(const std::filesystem::path& folder, Clock::time_point deadline,
                                            bool have_bus, const std::string& app_name) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected("cannot create " + folder.string() + ": " + ec.message());
    const auto file = folder / "instance.lock";
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool writable = fd >= 0;
    if (fd < 0 && (errno == EROFS || errno == EACCES || errno == EPERM)) {
        // A data folder that cannot be written (a read-only file system, a folder without write permission):
        // flock takes no write access, so the lock holds on a read-only descriptor of the file, when it exists.
        // Where it does not, the bus name alone keeps the session to one instance. The rest of the application
        // copes with such a folder (its settings stay unsaved and say so).
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && errno == ENOENT) return -1;
    }
    if (fd < 0) return std::unexpected(std::string("cannot open ") + file.string() + ": " + std::strerror(errno));
    while (true) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Who holds it, for the message a refused start gives.
            std::string pid = std::to_string(::getpid()) + "\n";
            if (writable && ::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
            return fd;
        }
        if (errno == EINTR) continue;
        // A file system without flock: the bus name alone keeps the session to one instance.
        if (errno != EWOULDBLOCK) return fd;
        const pid_t holder = read_pid(fd);
        if (holder > 0 && holder == ::getppid() && Clock::now() < deadline) {
            std::this_thread::sleep_for(kRetryPause);
            continue;
        }
        ::close(fd);
        return std::unexpected(app_name + " is already running on the data folder " + folder.string() +
                               process_text(holder) +
                               (have_bus ? " in another session"
                                         : " and there is no session bus to ask it to show its panel"));
    }
}

}  // namespace

InstanceClaim claim_instance(const InstanceOptions& options) {
    InstanceClaim claim;
    const auto deadline = Clock::now() + options.successor_wait;
    auto hold = std::make_unique<Hold>();

    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    // A bus that cannot be used leaves the lock alone to decide, as when there is none.
    bool on_bus = bus && hold->serve(bus.get(), object_path_of(options.app_id));
    if (on_bus) {
        switch (claim_name(bus.get(), options, deadline, claim.message)) {
            case BusResult::owner: break;
            case BusResult::handed_over: claim.outcome = InstanceClaim::Outcome::handed_over; return claim;
            case BusResult::refused: return claim;
            case BusResult::unavailable: on_bus = false; break;
        }
    }
    if (!options.data_folder.empty()) {
        auto fd = lock_folder(options.data_folder, deadline, on_bus, options.app_name);
        if (!fd) {
            claim.message = fd.error();
            return claim;
        }
        hold->keep_lock(*fd);
    }
    claim.outcome = InstanceClaim::Outcome::first;
    claim.hold = std::move(hold);
    return claim;
}

}  // namespace shell::gtk
