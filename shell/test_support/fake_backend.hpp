// An in-memory backend: windows are records, scripts are collected, invoked work waits in a queue until the
// test drains it (as the main loop would run it).
#pragma once

#include <deque>
#include <map>
#include <mutex>

#include "shell/backend.hpp"

namespace shell::testing {

// Backend for tests. Each window is a record in windows keyed by label, evaluated scripts and drag
// requests are kept for inspection, and invoked work waits in a queue that only drain runs. init
// must come before hide, focus, destroy or post, which report through sink_.
class FakeBackend : public Backend {
public:
    struct Win {
        WindowSpec spec;
        bool visible = false;
        bool focused = false;
        std::vector<std::string> scripts;
        std::map<WindowFlag, bool> flags;
    };

    std::expected<void, std::string> init(const AppContext&, BackendSink& sink) override {
        sink_ = &sink;
        return {};
    }
    // Calls ready first, then runs all queued work, and returns the last code passed to quit, or 0
    // if quit was never called.
    int run(std::function<void()> ready) override {
        ready();
        drain();
        return code_;
    }
    void quit(int code) override { code_ = code; }
    // Only the queue is guarded by the mutex, so work may be queued from another thread, while the
    // window records are used from the test's own thread.
    void invoke(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
    }
    // Runs queued work until none is left, as the main loop would.
    void drain() {
        // Each item is taken under the lock but run outside it, so work can invoke more work,
        // which this same loop then runs.
        while (true) {
            std::function<void()> fn;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) return;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
    }
    // Creating a window with a label already in use replaces the earlier record.
    std::expected<void, std::string> create_window(const WindowSpec& spec) override {
        Win w;
        w.spec = spec;
        windows[spec.config.label] = std::move(w);
        return {};
    }
    std::expected<void, std::string> show(std::string_view l) override {
        auto& w = at(l);
        w.visible = true;
        return {};
    }
    // hidden is reported only when the window was visible, so hiding twice reports once. focus, by
    // contrast, reports on every call.
    std::expected<void, std::string> hide(std::string_view l) override {
        auto& w = at(l);
        if (w.visible) {
            w.visible = false;
            sink_->on_window_event(l, WindowEventKind::hidden);
        }
        return {};
    }
    std::expected<void, std::string> focus(std::string_view l) override {
        at(l).focused = true;
        sink_->on_window_event(l, WindowEventKind::focused);
        return {};
    }
    std::expected<void, std::string> center(std::string_view) override { return {}; }
    // The record is erased before destroyed is reported, so a sink that looks the window up at
    // that point no longer finds it.
    std::expected<void, std::string> destroy(std::string_view l) override {
        windows.erase(std::string(l));
        sink_->on_window_event(l, WindowEventKind::destroyed);
        return {};
    }
    std::expected<void, std::string> start_dragging(std::string_view l) override {
        drags.push_back(std::string(l));
        return {};
    }
    std::expected<void, std::string> set_flag(std::string_view l, WindowFlag f, bool on) override {
        at(l).flags[f] = on;
        return {};
    }
    // These lookups and at use map::at, which throws std::out_of_range for a label with no window.
    bool is_visible(std::string_view l) const override { return windows.at(std::string(l)).visible; }
    bool is_focused(std::string_view l) const override { return windows.at(std::string(l)).focused; }
    // A script for a label with no window is dropped without an error.
    void evaluate_script(std::string_view l, std::string script) override {
        auto it = windows.find(std::string(l));
        if (it != windows.end()) it->second.scripts.push_back(std::move(script));
    }

    // What a page does: post a text from the window's web view.
    void post(std::string_view label, std::string_view text, bool local = true) {
        sink_->on_page_message(label, text, local);
    }
    Win& at(std::string_view l) { return windows.at(std::string(l)); }

    std::map<std::string, Win> windows;
    std::vector<std::string> drags;
    BackendSink* sink_ = nullptr;

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    int code_ = 0;
};

}  // namespace shell::testing
