// Test support of the desktop core: a scratch folder per test (HOME and the XDG folders inside it), a scripted
// fake engine placed there as `varlo`, a handle that records events, and running a command to its answer.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <csignal>
#include <unistd.h>

#include "core/dispatcher.hpp"
#include "json/value.hpp"
#include "scratch.hpp"
#include "shell/handle.hpp"

namespace desktop_test {

namespace fs = std::filesystem;

// The shared scratch folder (HOME and the XDG folders inside it) with a scripted engine in its bin/ folder.
class Scratch : public test_support::Scratch {
public:
    Scratch() {
        for (const char* sub : {"bin/answers", "bin/calls"}) fs::create_directories(root() / sub);
        write_engine();
    }

    // The folder that holds the fake engine `varlo`.
    fs::path bin() const { return root() / "bin"; }

    // What the fake engine answers to `verb` ("search", "--version", "doctor", and "index-<sub>" or
    // "config-<sub>" for the two-word verbs): its standard output, exit code and a delay before it answers.
    void answer(const std::string& verb, const std::string& out, int code = 0, double delay_s = 0) const {
        write(bin() / "answers" / verb, out);
        write(bin() / "answers" / (verb + ".code"), std::to_string(code));
        if (delay_s > 0) write(bin() / "answers" / (verb + ".sleep"), std::to_string(delay_s));
        else fs::remove(bin() / "answers" / (verb + ".sleep"));
    }

    // Makes runs of `verb` wait until the file `gate` exists.
    void gate_verb(const std::string& verb, const fs::path& gate) const {
        write(bin() / "answers" / (verb + ".gate"), gate.string());
    }

    // The argument lists of the engine runs so far, in the order in which they started.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<fs::path> files;
        for (auto& e : fs::directory_iterator(bin() / "calls")) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        std::vector<std::vector<std::string>> out;
        for (auto& f : files) {
            std::string text = read(f);
            std::vector<std::string> args;
            std::string cur;
            for (char c : text) {
                if (c == '\x1e') {
                    args.push_back(cur);
                    cur.clear();
                } else {
                    cur += c;
                }
            }
            out.push_back(std::move(args));
        }
        return out;
    }

    // The process ids of the engine runs so far, in the order in which they started.
    std::vector<int> engine_pids() const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(bin() / "calls")) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        std::vector<int> pids;
        for (auto& n : names) pids.push_back(std::atoi(n.c_str() + n.find('-') + 1));
        return pids;
    }
    // Whether one of the engine runs so far still runs (or has not been reaped).
    bool an_engine_runs() const {
        for (int pid : engine_pids())
            if (::kill(pid, 0) == 0) return true;
        return false;
    }

    // Writes an absolute path, as the fake engine's files are named.
    static void write(const fs::path& p, const std::string& content) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << content;
    }

private:
    void write_engine() const {
        // Each run records its arguments (separated by U+001E) under a name that sorts by start time.
        write(bin() / "varlo",
              "#!/bin/sh\n"
              "d=$(cd \"$(dirname \"$0\")\" && pwd)\n"
              "k=$1\n"
              "case \"$1\" in index|config) k=\"$1-$2\";; esac\n"
              "f=\"$d/calls/$(date +%s%N)-$$\"\n"
              "for a in \"$@\"; do printf '%s\\036' \"$a\"; done > \"$f.tmp\" && mv \"$f.tmp\" \"$f\"\n"
              "if [ -f \"$d/answers/$k.gate\" ]; then g=$(cat \"$d/answers/$k.gate\");"
              // The wait ends with the test's scratch folder too, so an abandoned run never outlives it.
              " while [ ! -e \"$g\" ] && [ -d \"$d\" ]; do sleep 0.02; done; fi\n"
              "[ -f \"$d/answers/$k.sleep\" ] && sleep \"$(cat \"$d/answers/$k.sleep\")\"\n"
              "[ -f \"$d/answers/$k\" ] && cat \"$d/answers/$k\"\n"
              "exit \"$(cat \"$d/answers/$k.code\" 2>/dev/null || echo 0)\"\n");
        fs::permissions(bin() / "varlo", fs::perms::owner_all);
    }
};

// A handle without windows that records the events sent to every window.
class RecordingHandle : public shell::ServiceHandle {
public:
    using shell::ServiceHandle::ServiceHandle;
    void emit(std::string_view event, json::Value payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), std::move(payload));
    }
    std::vector<std::pair<std::string, json::Value>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, json::Value>> events_;
};

struct Dispatched {
    bool handled = false;
    varlo::commands::CommandResult result;
};

// Dispatches one command and waits for its answer (engine commands answer from a worker thread).
inline Dispatched run_command(shell::ShellHandle& app, const std::string& name, json::Value args = json::Object{}) {
    auto promise = std::make_shared<std::promise<varlo::commands::CommandResult>>();
    auto future = promise->get_future();
    Dispatched d;
    d.handled = varlo::dispatch_command(app, name, std::move(args),
                                        [promise](varlo::commands::CommandResult r) { promise->set_value(std::move(r)); });
    if (!d.handled) return d;
    if (future.wait_for(std::chrono::seconds(40)) != std::future_status::ready)
        throw std::runtime_error("command " + name + " did not answer");
    d.result = future.get();
    return d;
}

inline json::Value object(std::initializer_list<std::pair<const std::string, json::Value>> members) {
    return json::Value(json::Object(members));
}

}  // namespace desktop_test
