// The plug-in API: a plug-in (its commands and its setup step), the call that one of its commands gets, the
// request of an application command, and the responder that answers either. The application and its run time
// are only named here, so that a plug-in's header (and every file that includes it) stays clear of the Asio
// coroutine machinery; a plug-in's source includes shell/app.hpp for the application, and shell/runtime.hpp
// only when it starts work on the run time.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "shell/context.hpp"
#include "shell/wire.hpp"

namespace shell {

class App;
class Runtime;

// Answers one page call, exactly once. Safe to use, copy or drop on any thread: the answer is carried to the
// main thread. A responder dropped without an answer rejects the call, so a page never waits for ever on a
// handler that lost its request; answering after the window closed or its page changed does nothing.
class Responder {
public:
    Responder() = default;
    // A value, or JSON text already written (see Answer), which goes to the page unread.
    void resolve(Answer answer) const;
    void reject(std::string text) const;
    // Resolves or rejects with the result's failure text.
    void answer(std::expected<Answer, std::string> result) const;
    bool answered() const;

    struct State;   // shared by the copies of one responder
    explicit Responder(std::shared_ptr<State> s) : state_(std::move(s)) {}

private:
    std::shared_ptr<State> state_;
};

// Answers a command that does something and returns nothing: null once it is done, else the failure text.
inline void answer_void(const Responder& r, const std::expected<void, std::string>& result) {
    if (result) r.resolve(nullptr);
    else r.reject(result.error());
}

// A call of an application command.
struct CommandRequest {
    std::string name;
    json::Value args;            // an object
    std::string window_label;    // the calling web view's window, from the web view itself
    App* app = nullptr;          // the running application (its ShellHandle); valid for its life
    Responder responder;
};

// A call of a plug-in command that the command authority allowed.
struct PluginCall {
    std::string command;
    json::Value args;
    std::string window_label;
    Grant grant;
    App* app = nullptr;
    Responder responder;
};

struct Plugin {
    std::string name;
    // Keyed by command name; a command answers through the call's responder, at once or later.
    std::map<std::string, std::function<void(PluginCall&)>, std::less<>> commands;
    // Runs when the application starts, before the application's own setup step.
    std::function<std::expected<void, std::string>(App&)> setup;
};

// Plug-in names the shell keeps for its own command groups.
bool is_reserved_plugin_name(std::string_view name);

}  // namespace shell
