// The application builder, the running application and its windows: thin layers over the core.
#include <array>

#include "core.hpp"
#include "shell/runtime.hpp"
#include "shell/sidecar.hpp"

namespace shell {
namespace {

// The error text shared by every window operation when the label is not known to the core.
std::expected<void, std::string> missing(std::string_view label) {
    return std::unexpected("window " + std::string(label) + " not found");
}

}  // namespace

// True for the shell's own command group names and for any name starting with "core:". The
// comparison is case-sensitive, so "Window" is not reserved.
bool is_reserved_plugin_name(std::string_view name) {
    // The shell's own command groups answer under these names.
    static constexpr std::array<std::string_view, 10> reserved = {
        "core", "app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"};
    for (auto r : reserved)
        if (name == r) return true;
    return name.starts_with("core:");
}

// Refuses empty names, reserved names, names containing '|', and duplicates of plugins already
// added. Every refusal returns the same text, "valid plugin".
std::expected<void, std::string> Builder::plugin(Plugin p) {
    if (p.name.empty() || is_reserved_plugin_name(p.name) || p.name.find('|') != std::string::npos)
        return std::unexpected(std::string("valid plugin"));
    for (auto& q : plugins_)
        if (q.name == p.name) return std::unexpected(std::string("valid plugin"));
    plugins_.push_back(std::move(p));
    return {};
}

// Consumes the builder, since it is rvalue-qualified, and moves its plugins, setup, handlers and
// commands into a shared Core. A null backend fails before anything is built.
std::expected<std::unique_ptr<App>, std::string> Builder::build(AppContext context, std::unique_ptr<Backend> backend) && {
    if (!backend) return std::unexpected(std::string("no backend"));
    std::unique_ptr<App> app(new App());
    app->core_ = std::make_shared<Core>(std::move(context), std::move(backend), std::move(plugins_), std::move(setup_),
                                        std::move(window_event_), std::move(commands_));
    app->state_ = std::move(state_);
    app->runtime_ = std::make_unique<Runtime>();
    // The runtime must exist first, because the sidecar service takes its executor.
    app->sidecar_ = std::make_unique<SidecarService>(app->runtime_->executor());
    // The core is attached to the app and given page scripts before init runs. If init fails, its
    // error is returned and the partly built App is destroyed with its unique_ptr.
    app->core_->attach(*app);
    app->core_->set_page_scripts(std::move(page_scripts_));
    if (auto r = app->core_->init(); !r) return std::unexpected(r.error());
    return app;
}

App::~App() = default;

Runtime& App::runtime() { return *runtime_; }
SidecarService& App::sidecar() { return *sidecar_; }

int App::run() { return core_->run(); }
void App::exit(int code) { core_->backend().quit(code); }
const AppContext& App::context() const { return core_->context(); }

// Returns a handle only if the label exists at this moment. The window may close later, so each
// Window operation checks the label again.
std::optional<Window> App::window(std::string_view label) {
    if (!core_->has_window(label)) return std::nullopt;
    return Window(*core_, std::string(label));
}

std::vector<std::string> App::window_labels() const { return core_->window_labels(); }

std::expected<void, std::string> App::plugin(Plugin p) { return core_->add_plugin(std::move(p)); }

Resources& App::resources() { return core_->resources(); }

void App::run_on_main(std::function<void()> fn) { core_->backend().invoke(std::move(fn)); }

// Emission is posted to the backend to run through invoke. The lambda keeps only a weak_ptr, so an
// event that runs after the Core is gone is dropped.
void App::emit(std::string_view event, json::Value payload) {
    std::weak_ptr<Core> weak = core_;
    core_->backend().invoke([weak, e = std::string(event), p = std::move(payload)] {
        if (auto c = weak.lock()) c->emit_all(e, p);
    });
}

// Works like emit, but reaches a single window by label.
void App::emit_to(std::string_view label, std::string_view event, json::Value payload) {
    std::weak_ptr<Core> weak = core_;
    core_->backend().invoke([weak, l = std::string(label), e = std::string(event), p = std::move(payload)] {
        if (auto c = weak.lock()) c->emit_one(l, e, p);
    });
}

// Generates a Window method that checks the label on every call before forwarding to the backend
// or the core.
#define SHELL_WINDOW_OP(name, call)                                      \
    std::expected<void, std::string> Window::name() const {              \
        Core& c = *core_;                                                \
        if (!c.has_window(label_)) return missing(label_);               \
        return call;                                                     \
    }
SHELL_WINDOW_OP(show, c.backend().show(label_))
SHELL_WINDOW_OP(hide, c.backend().hide(label_))
SHELL_WINDOW_OP(set_focus, c.backend().focus(label_))
SHELL_WINDOW_OP(center, c.backend().center(label_))
SHELL_WINDOW_OP(close, c.request_close(label_))
SHELL_WINDOW_OP(start_dragging, c.backend().start_dragging(label_))
#undef SHELL_WINDOW_OP

std::expected<void, std::string> Window::set_flag(WindowFlag flag, bool on) const {
    if (!core_->has_window(label_)) return missing(label_);
    return core_->backend().set_flag(label_, flag, on);
}

// A window that no longer exists reads as not visible. The && short-circuits, so the backend is
// never queried for an unknown label.
bool Window::is_visible() const { return core_->has_window(label_) && core_->backend().is_visible(label_); }
bool Window::is_focused() const { return core_->has_window(label_) && core_->backend().is_focused(label_); }
// Unlike App::emit, this calls the core directly, with no label check and no trip through the
// backend's invoke.
void Window::emit(std::string_view event, const json::Value& payload) const { core_->emit_one(label_, event, payload); }

}  // namespace shell
