// The single instance on a private session bus, with each start a process of its own: a later start hands over to
// the running one (whose activation runs) and ends; a start of another session, or without a bus, on the same
// data folder is refused; a restart that the running instance starts itself waits for it to end instead of
// handing over to a process on its way out, and hands over only when that process stays.
#include "shell/gtk/single_instance.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "private_bus.hpp"
#include "scratch.hpp"

namespace {

using namespace std::chrono_literals;
using shell::gtk::InstanceClaim;

using shell::testing::PrivateBus;

struct Pipe {
    Pipe() {
        if (::pipe(fd) != 0) fd[0] = fd[1] = -1;
    }
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    void put(char c) const { (void)!::write(fd[1], &c, 1); }
    // The next byte within `within`, or '\0' when none came.
    char get(std::chrono::milliseconds within) const {
        pollfd p{fd[0], POLLIN, 0};
        char c = 0;
        if (::poll(&p, 1, int(within.count())) == 1 && ::read(fd[0], &c, 1) == 1) return c;
        return 0;
    }
    int fd[2];
};

// The parent test process never touches GLib: every start is a child that begins with a fresh GLib.
pid_t child(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int code = body();
        std::fflush(nullptr);
        ::_exit(code);
    }
    return pid;
}

int exit_code(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

char outcome_letter(const InstanceClaim& c) {
    switch (c.outcome) {
        case InstanceClaim::Outcome::first: return 'F';
        case InstanceClaim::Outcome::handed_over: return 'H';
        case InstanceClaim::Outcome::refused: return 'R';
    }
    return '?';
}

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v dbus-daemon >/dev/null") != 0) GTEST_SKIP() << "dbus-daemon not installed";
        ASSERT_TRUE(bus.ok());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        folder = scratch.root();
    }
    shell::gtk::InstanceOptions options(std::chrono::milliseconds successor_wait = 10s) const {
        shell::gtk::InstanceOptions o;
        o.app_id = "com.ostrel.varlo";
        o.data_folder = folder / "data";
        o.successor_wait = successor_wait;
        return o;
    }

    // The running instance: claims, reports its outcome on `ready`, and serves its main loop, reporting each
    // activation on `activated`, for `linger` (until killed when zero).
    int run_first(const Pipe& ready, const Pipe& activated, std::chrono::milliseconds linger,
                  std::chrono::milliseconds successor_wait = 10s) const {
        auto claim = shell::gtk::claim_instance(options(successor_wait));
        ready.put(outcome_letter(claim));
        if (claim.outcome != InstanceClaim::Outcome::first) return 1;
        claim.hold->on_activate([&] { activated.put('a'); });
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        if (linger.count() > 0)
            g_timeout_add(
                guint(linger.count()),
                [](gpointer l) {
                    g_main_loop_quit(static_cast<GMainLoop*>(l));
                    return G_SOURCE_REMOVE;
                },
                loop);
        g_main_loop_run(loop);
        return 0;
    }

    PrivateBus bus;
    test_support::Scratch scratch;
    std::filesystem::path folder;
};

TEST_F(SingleInstance, ALaterStartHandsOverAndAnotherSessionOnTheSameFolderIsRefused) {
    Pipe ready, activated;
    pid_t first = child([&] { return run_first(ready, activated, 0ms); });
    ASSERT_EQ(ready.get(30s), 'F');

    pid_t later = child([&] {
        auto claim = shell::gtk::claim_instance(options());
        std::fprintf(stderr, "%s\n", claim.message.c_str());
        return claim.outcome == InstanceClaim::Outcome::handed_over ? 0 : 1;
    });
    EXPECT_EQ(exit_code(later), 0);
    EXPECT_EQ(activated.get(30s), 'a');

    // Another session (a bus of its own) and no bus at all: the data folder is the running one's, and nothing
    // can ask it to show itself.
    PrivateBus other;
    ASSERT_TRUE(other.ok());
    for (std::string address : {other.address(), "unix:path=" + (folder / "no-bus").string()}) {
        pid_t elsewhere = child([&] {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
            auto claim = shell::gtk::claim_instance(options());
            if (claim.outcome != InstanceClaim::Outcome::refused) return 1;
            // The message names the folder and the process that has it.
            bool named = claim.message.find(options().data_folder.string()) != std::string::npos &&
                         claim.message.find("process " + std::to_string(first)) != std::string::npos;
            std::fprintf(stderr, "%s\n", claim.message.c_str());
            return named ? 0 : 2;
        });
        EXPECT_EQ(exit_code(elsewhere), 0) << address;
    }
    EXPECT_EQ(activated.get(0ms), '\0');   // no one else asked it

    ::kill(first, SIGTERM);
    exit_code(first);
    // Once it has ended, a start is the instance.
    Pipe next_ready, next_activated;
    pid_t next = child([&] { return run_first(next_ready, next_activated, 1ms); });
    EXPECT_EQ(next_ready.get(30s), 'F');
    EXPECT_EQ(exit_code(next), 0);
}

// The running instance starts its successor (as a restart into a new version does) and stays for `linger`
// before it ends; the answer is the successor's outcome, and each time the old one was asked to show itself
// goes to `activated`.
class InstanceRestart : public SingleInstance {
protected:
    char run(const Pipe& activated, std::chrono::milliseconds linger, std::chrono::milliseconds successor_wait) {
        Pipe ready, go, result;
        pid_t old = child([&] {
            // The successor is made before this process touches GLib, and waits until the name is taken.
            pid_t successor = child([&] {
                if (go.get(60s) != 'g') return 1;
                result.put(outcome_letter(shell::gtk::claim_instance(options(successor_wait))));
                return 0;
            });
            return successor > 0 ? run_first(ready, activated, linger, successor_wait) : 1;
        });
        char outcome = ready.get(30s);
        if (outcome == 'F') {
            go.put('g');
            outcome = result.get(60s);
        }
        ::kill(old, SIGTERM);
        exit_code(old);
        return outcome;
    }
};

TEST_F(InstanceRestart, TheSuccessorWaitsForTheOldProcessToEndInsteadOfHandingOver) {
    Pipe activated;
    EXPECT_EQ(run(activated, 1500ms, 10s), 'F');
    EXPECT_EQ(activated.get(0ms), '\0');
}

TEST_F(InstanceRestart, AParentThatStaysIsAskedOnceTheWaitIsOver) {
    Pipe activated;
    EXPECT_EQ(run(activated, 20s, 300ms), 'H');
    EXPECT_EQ(activated.get(0ms), 'a');
}

}  // namespace
