// A dbus-daemon of the test's own (a session bus nobody else is on), ended with the test.
#pragma once

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace shell::testing {

class PrivateBus {
public:
    PrivateBus() {
        FILE* p = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        if (!p) return;
        char line[1024];
        if (std::fgets(line, sizeof line, p)) address_ = line;
        if (std::fgets(line, sizeof line, p)) pid_ = std::atoi(line);
        ::pclose(p);
        while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
    }
    ~PrivateBus() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool ok() const { return !address_.empty() && pid_ > 0; }
    const std::string& address() const { return address_; }

private:
    std::string address_;
    int pid_ = 0;
};

}  // namespace shell::testing
