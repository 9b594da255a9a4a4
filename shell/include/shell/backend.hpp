// The platform layer under the shell: windows with one web view each, scripts into pages, the main loop. The
// core drives it and is told by it what happened; the Linux backend lives in gtk/, tests use an in-memory one.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "shell/context.hpp"
#include "shell/window.hpp"
#include "shell/wire.hpp"

namespace shell {



// What the backend reports to the core. Called on the main thread only.
class BackendSink {
public:
    virtual ~BackendSink() = default;
    // A page posted a text to the bridge. `label` is the window whose web view received it; only the top frame's
    // document reaches here, never a frame inside it. `local_origin` tells whether that document was served by
    // the page scheme.
    virtual void on_page_message(std::string_view label, std::string_view text, bool local_origin) = 0;
    // A new document started in the window's web view: calls of the previous one can no longer be answered.
    virtual void on_page_loaded(std::string_view label) = 0;
    // Returns false to refuse a close request; other kinds ignore the result.
    virtual bool on_window_event(std::string_view label, WindowEventKind kind) = 0;
};

// Everything a backend needs to make a window: its configuration and the bridge script of its page.
struct WindowSpec {
    WindowConfig config;
    std::string bridge_script;
};

class Backend {
public:
    virtual ~Backend() = default;
    // Called once, before `run`, with the context the schemes serve from and the sink for what happens.
    virtual std::expected<void, std::string> init(const AppContext& context, BackendSink& sink) = 0;
    // Runs the main loop on the calling thread; `ready` runs first, inside the loop. Returns the exit code.
    virtual int run(std::function<void()> ready) = 0;
    virtual void quit(int code) = 0;
    // Runs `fn` on the main thread, soon. Safe from any thread.
    virtual void invoke(std::function<void()> fn) = 0;

    virtual std::expected<void, std::string> create_window(const WindowSpec& spec) = 0;
    virtual std::expected<void, std::string> show(std::string_view label) = 0;
    virtual std::expected<void, std::string> hide(std::string_view label) = 0;
    virtual std::expected<void, std::string> focus(std::string_view label) = 0;
    virtual std::expected<void, std::string> center(std::string_view label) = 0;
    // Destroys the window without asking (the core has handled the close request already).
    virtual std::expected<void, std::string> destroy(std::string_view label) = 0;
    virtual std::expected<void, std::string> start_dragging(std::string_view label) = 0;
    virtual std::expected<void, std::string> set_flag(std::string_view label, WindowFlag flag, bool on) = 0;
    virtual bool is_visible(std::string_view label) const = 0;
    virtual bool is_focused(std::string_view label) const = 0;
    virtual void evaluate_script(std::string_view label, std::string script) = 0;
    // Hands an answer or an event to the page's bridge. A backend that can pass the value as data overrides this;
    // the default evaluates the same call as a script.
    virtual void deliver(std::string_view label, const BridgeDelivery& delivery) {
        evaluate_script(label, delivery_script(delivery));
    }
};

}  // namespace shell
