// A scratch folder per test with HOME and the XDG folders inside it, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace shell::plugins::testing {

// A unique temporary folder that HOME and the XDG data, config and cache variables point into.
// setenv changes the whole process's environment.
class Scratch {
public:
    Scratch() {
        // mkdtemp fills in the Xs in place, so the template must be a writable array.
        char tmpl[] = "/tmp/varlo-plugins-XXXXXX";
        root_ = mkdtemp(tmpl);
        // The folder's canonical name, so that expected paths compare with resolved ones.
        root_ = std::filesystem::canonical(root_);
        for (auto [var, sub] : {std::pair{"HOME", "home"}, {"XDG_DATA_HOME", "home/.local/share"},
                                {"XDG_CONFIG_HOME", "home/.config"}, {"XDG_CACHE_HOME", "home/.cache"}}) {
            std::filesystem::create_directories(root_ / sub);
            setenv(var, (root_ / sub).c_str(), 1);
        }
    }
    ~Scratch() {
        std::error_code ec;
        // Give back the owner's rights first, so files a test made unreadable can still be
        // removed. The error_code overloads keep the destructor from throwing.
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(root_, ec);
    }
    // Copying is deleted, since each copy would remove the same folder.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // Creates any missing parent folders, writes the bytes unchanged, and returns the full path.
    std::filesystem::path write(const std::string& rel, const std::string& text) const {
        auto p = root_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    // Reads the whole file as bytes; a missing file gives an empty string.
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path root_;
};

}  // namespace shell::plugins::testing
