// Test support with windows: the running application on the shell's in-memory backend, with the windows "main"
// and "settings", and fake platform services.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "facilities/panel.hpp"
#include "facilities/services.hpp"
#include "fake_backend.hpp"
#include "shell/app.hpp"

namespace desktop_test {

// In-memory settings store. get and set take the one mutex, so the application and the test may
// use it from different threads. get hands back a copy of the stored value, or nullopt for a key
// never set. The std::less<> comparator lets find take the string_view key without building a
// string.
class FakeStore : public varlo::SettingsStore {
public:
    std::optional<json::Value> get(std::string_view key) override {
        std::lock_guard lock(mutex);
        auto it = values.find(key);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    void set(std::string_view key, json::Value value) override {
        std::lock_guard lock(mutex);
        values[std::string(key)] = std::move(value);
    }
    std::mutex mutex;
    std::map<std::string, json::Value, std::less<>> values;
};

// Each open records the requested name before the failure check, so a failed open still shows up
// in opened. A non-empty failure makes every open fail with that text. Otherwise every name gets
// the same shared store, so a value set under one name is read under any other.
class FakeStores : public varlo::StoreOpener {
public:
    std::expected<std::shared_ptr<varlo::SettingsStore>, std::string> open(std::string_view name) override {
        opened.push_back(std::string(name));
        if (!failure.empty()) return std::unexpected(failure);
        return store;
    }
    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
    std::vector<std::string> opened;
    std::string failure;
};

class FakeAutostart : public varlo::AutostartService {
public:
    std::expected<void, std::string> enable() override { return change(true); }
    std::expected<void, std::string> disable() override { return change(false); }
    std::expected<bool, std::string> is_enabled() override {
        if (!failure.empty()) return std::unexpected(failure);
        return enabled;
    }
    bool enabled = false;
    std::string failure;

private:
    // Both enable and disable come here. With a non-empty failure the state stays as it was and
    // the failure text is returned, as is_enabled also does.
    std::expected<void, std::string> change(bool on) {
        if (!failure.empty()) return std::unexpected(failure);
        enabled = on;
        return {};
    }
};

class FakeTrash : public varlo::TrashService {
public:
    // The path is recorded before the failure check, so trashed lists the failed attempts as well.
    std::expected<void, std::string> trash(std::string_view path) override {
        trashed.push_back(std::string(path));
        if (!failure.empty()) return std::unexpected(failure);
        return {};
    }
    std::vector<std::string> trashed;
    std::string failure;
};

struct FakeServices {
    std::shared_ptr<FakeStores> stores = std::make_shared<FakeStores>();
    std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
    std::shared_ptr<FakeTrash> trash = std::make_shared<FakeTrash>();
    // The services share the fakes' pointers, so a test can set failure or read what was recorded
    // after the application holds them.
    varlo::Services services() const { return {stores, autostart, trash}; }
};

inline shell::WindowConfig window_config(std::string label) {
    shell::WindowConfig w;
    w.label = std::move(label);
    w.page = "index.html";
    return w;
}

// The application on the in-memory backend, after its event loop has started (windows created, setup run).
struct RunningApp {
    // configure runs on the builder before build, and a failed build throws with its error text.
    // The backend pointer is taken before the backend's ownership moves into build.
    explicit RunningApp(std::vector<std::string> labels = {"main", "settings"},
                        std::function<void(shell::Builder&)> configure = {}) {
        shell::AppContext ctx;
        ctx.version = "0.1.0";
        for (auto& l : labels) ctx.windows.push_back(window_config(l));
        auto b = std::make_unique<shell::testing::FakeBackend>();
        backend = b.get();
        shell::Builder builder;
        if (configure) configure(builder);
        auto built = std::move(builder).build(std::move(ctx), std::move(b));
        if (!built) throw std::runtime_error(built.error());
        app = std::move(*built);
        exit_code = app->run();
    }
    shell::testing::FakeBackend::Win& win(const std::string& label) { return backend->at(label); }

    std::unique_ptr<shell::App> app;
    shell::testing::FakeBackend* backend = nullptr;
    int exit_code = -1;
};

}  // namespace desktop_test
