// Adapters from the shell's plug-ins to the services of the local commands.
#include "core/plugin_services.hpp"

#include "core/handlers.hpp"
#include "shell/plugins/autostart.hpp"
#include "shell/plugins/store.hpp"

namespace varlo {
namespace {

class PluginStore : public SettingsStore {
public:
    explicit PluginStore(std::shared_ptr<shell::plugins::Store> store) : store_(std::move(store)) {}
    std::optional<json::Value> get(std::string_view key) override { return store_->get(key); }
    // The key is copied into a std::string for the plug-in store.
    void set(std::string_view key, json::Value value) override { store_->set(std::string(key), std::move(value)); }

private:
    std::shared_ptr<shell::plugins::Store> store_;
};

class PluginStores : public StoreOpener {
public:
    explicit PluginStores(std::shared_ptr<AppSlot> slot) : slot_(std::move(slot)) {}
    // Looks up the store plug-in on every open, so it works once slot->app is set and Stores is
    // managed. Before that it answers "settings store not available"; the plug-in's own open
    // errors pass through unchanged.
    std::expected<std::shared_ptr<SettingsStore>, std::string> open(std::string_view file_name) override {
        auto* stores = slot_->app ? shell::plugins::stores(*slot_->app) : nullptr;
        if (stores == nullptr) return std::unexpected(std::string("settings store not available"));
        auto store = stores->open(file_name);
        if (!store) return std::unexpected(std::move(store.error()));
        return std::make_shared<PluginStore>(std::move(*store));
    }

private:
    std::shared_ptr<AppSlot> slot_;
};

class PluginAutostart : public AutostartService {
public:
    explicit PluginAutostart(std::shared_ptr<AppSlot> slot) : slot_(std::move(slot)) {}
    std::expected<void, std::string> enable() override {
        auto* a = find();
        if (!a) return std::unexpected(std::string("start at login not available"));
        return a->enable();
    }
    std::expected<void, std::string> disable() override {
        auto* a = find();
        if (!a) return std::unexpected(std::string("start at login not available"));
        return a->disable();
    }
    std::expected<bool, std::string> is_enabled() override {
        // Every call finds the plug-in again, so all three operations answer "start at login not
        // available" while the slot has no application or the plug-in is absent.
        auto* a = find();
        if (!a) return std::unexpected(std::string("start at login not available"));
        return a->is_enabled();
    }

private:
    shell::plugins::Autostart* find() { return slot_->app ? shell::plugins::autostart(*slot_->app) : nullptr; }
    std::shared_ptr<AppSlot> slot_;
};

class FunctionTrash : public TrashService {
public:
    explicit FunctionTrash(TrashFn fn) : fn_(std::move(fn)) {}
    // The path is copied into a std::string for the function, and its result is returned
    // unchanged.
    std::expected<void, std::string> trash(std::string_view path) override { return fn_(std::string(path)); }

private:
    TrashFn fn_;
};

class PluginHotKeys : public shell::HotKeyService {
public:
    explicit PluginHotKeys(std::shared_ptr<AppSlot> slot) : slot_(std::move(slot)) {}

    // Replaces the function inside the shared cell, so callbacks registered earlier call the new
    // handler.
    void set_handler(Handler handler) override { *handler_ = std::move(handler); }
    void set_refusal_handler(shell::HotKeyRefusalHandler handler) override { *refused_ = std::move(handler); }

    std::optional<std::string> unavailable() override {
        auto* shortcuts = slot_->app ? shell::plugins::global_shortcuts(*slot_->app) : nullptr;
        // Without the plug-in, registering says so.
        return shortcuts ? shortcuts->unavailable() : std::nullopt;
    }

    std::expected<void, shell::HotKeyRefusal> register_hotkey(const shell::HotKey& key) override {
        auto* shortcuts = slot_->app ? shell::plugins::global_shortcuts(*slot_->app) : nullptr;
        if (shortcuts == nullptr)
            return std::unexpected(shell::HotKeyRefusal{shell::HotKeyRefusal::Reason::refused, "no hot-key facility"});
        // The handlers are shared: the registry may outlive this adapter's last owner.
        return shortcuts->register_shortcut(
            key,
            [handler = handler_](const shell::HotKey& pressed, shell::HotKeyState state) {
                // An empty handler ignores the key press.
                if (*handler) (*handler)(pressed, state);
            },
            [refused = refused_](const shell::HotKey& k, const shell::HotKeyRefusal& refusal) {
                if (*refused) (*refused)(k, refusal);
            });
    }

private:
    std::shared_ptr<AppSlot> slot_;
    // Both cells start empty; the callbacks capture these pointers, not the functions.
    std::shared_ptr<Handler> handler_ = std::make_shared<Handler>();
    std::shared_ptr<shell::HotKeyRefusalHandler> refused_ = std::make_shared<shell::HotKeyRefusalHandler>();
};

}  // namespace

std::shared_ptr<shell::HotKeyService> plugin_hotkeys(std::shared_ptr<AppSlot> slot) {
    return std::make_shared<PluginHotKeys>(std::move(slot));
}

Services plugin_services(std::shared_ptr<AppSlot> slot, TrashFn trash) {
    Services s;
    s.stores = std::make_shared<PluginStores>(slot);
    s.autostart = std::make_shared<PluginAutostart>(slot);
    // With an empty trash function, the trash service is left unset; stores and start-at-login
    // share the one slot.
    if (trash) s.trash = std::make_shared<FunctionTrash>(std::move(trash));
    return s;
}

void handle_plugin_shortcut(shell::ShellHandle& app, const shell::HotKey& pressed, shell::HotKeyState state) {
    // Compares against main_hot_key, so only that key's press toggles the panel.
    handle_global_shortcut(app, main_hot_key(), pressed, state);
}

}  // namespace varlo
