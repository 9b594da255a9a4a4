// The updater against a feed served on the loopback address: which versions are offered, feeds that fail,
// packages that verify and install, packages that do not and install nothing, and the plug-in's command
// bodies with the per-window pending update.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "base/base64.hpp"
#include "json/writer.hpp"
#include "loopback_server.hpp"
#include "signing.hpp"
#include "shell/plugins/updater/plugin.hpp"
#include "shell/plugins/updater/updater.hpp"

namespace shell::plugins::updater {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using varlo::testing::HttpAnswer;
using varlo::testing::HttpRequest;
using varlo::testing::LoopbackServer;

// Each test starts with a fresh key, an install folder holding two old files, and a package that
// replaces both with executable new versions. The feed offers 0.2.0, signed as a release would be.
// The server thread answers through serve, so anything serve reads is changed under mutex.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        key = make_key_pair();
        install = scratch.root() / "app";
        write_file(install / "varlo-desktop", "old desktop");
        write_file(install / "varlo", "old engine");
        package = make_archive({{Entry::file, "varlo-desktop", "new desktop", 0755}, {Entry::file, "varlo", "new engine", 0755}});
        set_feed("0.2.0", signed_for("0.2.0"));
    }

    // Joins the prefix, the version and the target with dashes and appends .tar.gz. For example,
    // 0.2.0 on target T ends in "-0.2.0-T.tar.gz".
    static std::string file_for(const std::string& version, const std::string& target = current_target()) {
        return "varlo-" + version + "-" + target + ".tar.gz";
    }
    // The package signed as the release publishes it: its trusted comment names the file, version and platform.
    std::string signed_for(const std::string& version, const std::string& target = current_target(), bool prehashed = true) {
        return sign(package, key, prehashed,
                    "file:" + file_for(version, target) + " version:" + version + " platform:" + target);
    }

    // Rebuilds the feed text under the mutex because the server thread reads it. The package URL
    // uses file_for unless file is given, and the signature file is embedded as base64.
    void set_feed(const std::string& version, const std::string& signature, const std::string& target = current_target(),
                  const std::string& file = {}) {
        std::lock_guard lock(mutex);
        feed = R"({"version":")" + version + R"(","notes":"Fixes","pub_date":"2026-12-01T10:00:00Z","platforms":{")" +
               target + R"(":{"url":")" + server.url("/" + (file.empty() ? file_for(version, target) : file)) +
               R"(","signature":")" + base::base64_encode(signature) + R"("}}})";
    }

    // Runs on the server thread. Any path ending in .tar.gz counts as a package request, so tests
    // can show that a refusal came before any download.
    HttpAnswer serve(const HttpRequest& r) {
        std::lock_guard lock(mutex);
        // A slow peer: two bytes every half second.
        auto answer = [&](const std::string& body, bool slow) {
            return slow ? HttpAnswer::trickled(body, 2, std::chrono::milliseconds(500)) : HttpAnswer(200, body);
        };
        if (r.path == "/latest.json") return answer(feed, slow_feed);
        if (r.path.ends_with(".tar.gz")) {
            ++package_requests;
            return answer(package, slow_package);
        }
        return HttpAnswer(404, "");
    }

    // The running version is 0.1.0 throughout. With no endpoints given, the loopback feed is the
    // only one.
    UpdaterConfig config(std::vector<std::string> endpoints = {}) {
        if (endpoints.empty()) endpoints = {server.url("/latest.json")};
        json::Array list;
        for (auto& e : endpoints) list.push_back(e);
        json::Value settings(json::Object{{"endpoints", list}, {"pubkey", public_key_setting(key)}});
        auto c = config_from_settings(settings, "0.1.0", install);
        EXPECT_TRUE(c) << c.error();
        return *c;
    }

    // Nothing is left beside the install folder but the folder itself.
    std::vector<std::string> beside_install() {
        // Sorted so that the comparison with {"app", "home"} does not depend on directory order.
        // Anything staged or downloaded and left behind would show up here.
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(scratch.root())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    Scratch scratch;
    KeyPair key;
    fs::path install;
    std::mutex mutex;
    std::string feed, package;
    int package_requests = 0;
    // Atomic because the test thread sets them while the server thread may be answering.
    std::atomic<bool> slow_feed{false}, slow_package{false};
    // Declared last, so it is constructed after every field that serve reads and destroyed before
    // them.
    LoopbackServer server{[this](const HttpRequest& r) { return serve(r); }};
};

TEST_F(UpdaterTest, OffersOnlyANewerVersion) {
    // One Updater serves all the cases, and each check reads the feed afresh.
    Updater u(config());
    struct Case {
        const char* version;
        bool offered;
    } cases[] = {{"0.2.0", true}, {"0.1.1", true}, {"0.1.0", false}, {"0.0.9", false}, {"0.1.0-rc.1", false}, {"1.0.0-beta", true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.version);
        set_feed(c.version, signed_for(c.version));
        auto r = u.check();
        // The outer result fails only on errors. An empty inner value means there is no newer
        // version.
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->has_value(), c.offered);
        if (*r) {
            EXPECT_EQ((*r)->version, c.version);
        }
    }
}

TEST_F(UpdaterTest, FeedFailuresAndTheNextEndpoint) {
    {
        std::lock_guard lock(mutex);
        feed = "{not json";
    }
    auto bad = Updater(config()).check();
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("not valid JSON"), std::string::npos) << bad.error();

    // The feed names only another target, so nothing matches this machine.
    set_feed("0.2.0", signed_for("0.2.0", "other-target"), "other-target");
    auto no_target = Updater(config()).check();
    ASSERT_FALSE(no_target);
    EXPECT_NE(no_target.error().find("no package for"), std::string::npos) << no_target.error();

    set_feed("0.2.0", signed_for("0.2.0"));
    auto missing = Updater(config({server.url("/gone.json")})).check();
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("status 404"), std::string::npos) << missing.error();
    // Endpoints are tried in order: the first answers 404 and the second gives the update.
    auto fallback = Updater(config({server.url("/gone.json"), server.url("/latest.json")})).check();
    ASSERT_TRUE(fallback) << fallback.error();
    EXPECT_TRUE(fallback->has_value());
}

TEST_F(UpdaterTest, InstallsAPackageThatVerifiesInEitherForm) {
    for (bool prehashed : {true, false}) {
        SCOPED_TRACE(prehashed ? "ED" : "Ed");
        // Restored each round so the second install's effect can be seen.
        write_file(install / "varlo-desktop", "old desktop");
        set_feed("0.2.0", signed_for("0.2.0", current_target(), prehashed));
        Updater u(config());
        auto r = u.check();
        ASSERT_TRUE(r && *r);
        auto pkg = u.download(**r);
        ASSERT_TRUE(pkg) << pkg.error();
        auto ok = u.install(*pkg);
        ASSERT_TRUE(ok) << ok.error();
        EXPECT_EQ(read_file(install / "varlo-desktop"), "new desktop");
        EXPECT_EQ(read_file(install / "varlo"), "new engine");
    }
    // After both installs, nothing staged or downloaded is left beside the install folder.
    EXPECT_EQ(beside_install(), (std::vector<std::string>{"app", "home"}));
}

TEST_F(UpdaterTest, AFailedVerificationInstallsNothing) {
    KeyPair other = make_key_pair();
    // Shares the fixture key's id but not its key. It gets past the id match and fails on the
    // signature itself, while other already fails at the id.
    KeyPair same_id = make_key_pair();
    same_id.key_id = key.key_id;
    std::string good = signed_for("0.2.0");
    std::string bad_comment = good;
    // "trusted comment: " is 17 characters, so the offset lands on "file:", which becomes "File:".
    // The global signature then no longer matches.
    bad_comment.replace(bad_comment.find("trusted comment: file:") + 17, 5, "File:");   // same length, other text
    struct Case {
        const char* name;
        std::string signature;
        std::string served;
        const char* error;
    } cases[] = {
        {"tampered package", good, package + "x", "does not verify"},
        {"other key", sign(package, other, true, "file:" + file_for("0.2.0") + " version:0.2.0 platform:" + current_target()),
         package, "signed with key"},
        {"same id, other key",
         sign(package, same_id, true, "file:" + file_for("0.2.0") + " version:0.2.0 platform:" + current_target()), package,
         "does not verify"},
        {"trusted comment changed", bad_comment, package, "trusted comment does not verify"},
        {"not a signature", "hello", package, "not a minisign signature"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_feed("0.2.0", c.signature);
        {
            // The case's package is served only for this download and swapped back afterwards, so
            // each case starts from the fixture's package.
            std::lock_guard lock(mutex);
            package.swap(const_cast<std::string&>(c.served));
        }
        Updater u(config());
        auto r = u.check();
        ASSERT_TRUE(r && *r);
        auto pkg = u.download(**r);
        {
            std::lock_guard lock(mutex);
            package.swap(const_cast<std::string&>(c.served));
        }
        // Every case fails in download, before install is ever called, and leaves the install
        // folder as it was.
        ASSERT_FALSE(pkg);
        EXPECT_NE(pkg.error().find(c.error), std::string::npos) << pkg.error();
        EXPECT_EQ(read_file(install / "varlo-desktop"), "old desktop");
        EXPECT_EQ(beside_install(), (std::vector<std::string>{"app", "home"}));
    }
}

// A correctly signed package is taken only as what the feed offers for this machine: a feed that offers 9.9.9
// with the signature of an old package, or of one for another platform, installs nothing and downloads nothing.
TEST_F(UpdaterTest, ASignedPackageIsTakenOnlyAsWhatTheFeedOffers) {
    const std::string here = current_target();
    // Any target that differs from this machine's.
    const std::string other = here == "linux-aarch64" ? "linux-x86_64" : "linux-aarch64";
    auto comment = [&](const std::string& file, const std::string& version, const std::string& platform) {
        return sign(package, key, true, "file:" + file + " version:" + version + " platform:" + platform);
    };
    struct Case {
        const char* name;
        std::string signature;
        const char* error;
    } cases[] = {
        {"an old package", signed_for("0.0.1"), "version"},
        {"another platform's package", signed_for("9.9.9", other), "platform"},
        {"an old package of another platform", comment(file_for("0.0.1", other), "0.0.1", other), "platform"},
        {"the right version under another file name", comment("varlo-9.9.9-other.tar.gz", "9.9.9", here), "file"},
        {"minisign's default comment", sign(package, key, true, "timestamp:1765843200\tfile:" + file_for("9.9.9") + "\thashed"),
         "does not name the package"},
        {"fields in another order", sign(package, key, true, "version:9.9.9 file:" + file_for("9.9.9") + " platform:" + here),
         "does not name the package"},
        {"an extra field", sign(package, key, true, "file:" + file_for("9.9.9") + " version:9.9.9 platform:" + here + " x:y"),
         "does not name the package"},
        {"two spaces", sign(package, key, true, "file:" + file_for("9.9.9") + "  version:9.9.9 platform:" + here),
         "does not name the package"},
        {"a path for a file", sign(package, key, true, "file:../" + file_for("9.9.9") + " version:9.9.9 platform:" + here),
         "does not name the package"},
        {"a version that is no version", sign(package, key, true, "file:" + file_for("9.9.9") + " version:9.9 platform:" + here),
         "does not name the package"},
    };
    // Each feed offers 9.9.9, which is newer, so only the trusted comment can refuse it. It must
    // read file, version and platform in that order, single-spaced, with no extra field, a bare
    // file name and a full version.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_feed("9.9.9", c.signature);
        Updater u(config());
        auto r = u.check();
        ASSERT_TRUE(r && *r) << (r ? "no update" : r.error());
        auto pkg = u.download(**r);
        ASSERT_FALSE(pkg);
        EXPECT_NE(pkg.error().find(c.error), std::string::npos) << pkg.error();
        EXPECT_EQ(read_file(install / "varlo-desktop"), "old desktop");
        EXPECT_EQ(beside_install(), (std::vector<std::string>{"app", "home"}));
    }
    // Zero requests, so every refusal came before the package was fetched.
    EXPECT_EQ(package_requests, 0);

    // The bound package itself goes in.
    set_feed("9.9.9", signed_for("9.9.9"));
    Updater u(config());
    auto r = u.check();
    ASSERT_TRUE(r && *r);
    auto pkg = u.download(**r);
    ASSERT_TRUE(pkg) << pkg.error();
    ASSERT_TRUE(u.install(*pkg));
    EXPECT_EQ(read_file(install / "varlo-desktop"), "new desktop");
}

// Whoever hands the updater a release, the signed version must be newer than the running one.
TEST_F(UpdaterTest, NothingNotNewerIsDownloadedWhateverTheCallerOffers) {
    // The Release is built by hand, bypassing check, so download itself must refuse it. Each one
    // is signed as its own release, so only the version rule stops it.
    for (const char* version : {"0.1.0", "0.0.9", "0.1.0-rc.1"}) {
        SCOPED_TRACE(version);
        Release r;
        r.version = version;
        r.semver = *parse_version(version);
        r.target = current_target();
        r.url = server.url("/" + file_for(version));
        r.signature = signed_for(version);
        auto pkg = Updater(config()).download(r);
        ASSERT_FALSE(pkg);
        EXPECT_NE(pkg.error().find("not newer"), std::string::npos) << pkg.error();
    }
    EXPECT_EQ(package_requests, 0);
}

TEST_F(UpdaterTest, ARefusedPackageInstallsNothing) {
    package = make_archive({{Entry::file, "varlo-desktop", "new desktop"}, {Entry::file, "../escaped", "x"}});
    // The new archive is signed as 0.2.0, so download accepts it and only the install's entry
    // check refuses it.
    set_feed("0.2.0", signed_for("0.2.0"));
    Updater u(config());
    auto r = u.check();
    ASSERT_TRUE(r && *r);
    auto pkg = u.download(**r);
    ASSERT_TRUE(pkg) << pkg.error();
    auto ok = u.install(*pkg);
    ASSERT_FALSE(ok);
    EXPECT_NE(ok.error().find("refused"), std::string::npos) << ok.error();
    // Even the valid entry was not put in, and nothing was written outside the install folder.
    EXPECT_EQ(read_file(install / "varlo-desktop"), "old desktop");
    EXPECT_FALSE(fs::exists(scratch.root() / "escaped"));
}

// A feed or a package that trickles in never stalls: each ends at its total bound, with a text that says so,
// and nothing is left beside the install folder. Both bounds are set in the application's configuration.
TEST_F(UpdaterTest, ASlowFeedOrPackageEndsAtItsTotalBound) {
    // A default configuration already bounds both transfers.
    const UpdaterConfig app;
    EXPECT_GT(app.feed_limits.total.count(), 0);
    EXPECT_GT(app.package_limits.total.count(), 0);

    UpdaterConfig c = config();
    // At two bytes per half second the feed needs far longer than two seconds, so the bound ends
    // it, not the server.
    c.feed_limits.total = c.package_limits.total = std::chrono::seconds(2);
    Updater u(c);
    slow_feed = true;
    auto feed_answer = u.check();
    ASSERT_FALSE(feed_answer);
    EXPECT_EQ(feed_answer.error(), "request to " + server.url("/latest.json") + " failed: not finished within 2 seconds");

    // Same Updater: the feed now answers at once, and only the package trickles.
    slow_feed = false;
    slow_package = true;
    auto r = u.check();
    ASSERT_TRUE(r && *r) << (r ? "no update" : r.error());
    auto pkg = u.download(**r);
    ASSERT_FALSE(pkg);
    EXPECT_NE(pkg.error().find("failed: not finished within 2 seconds"), std::string::npos) << pkg.error();
    EXPECT_EQ(read_file(install / "varlo-desktop"), "old desktop");
    EXPECT_EQ(beside_install(), (std::vector<std::string>{"app", "home"}));
}

// Beside an install folder in a folder that other users may write to (/tmp and its sticky bit among them), the
// updater stages nothing and downloads nothing.
TEST_F(UpdaterTest, NoUpdateGoesInWhereOtherUsersMayWrite) {
    const fs::path shared = scratch.root() / "shared";
    const auto group_write = fs::perms::owner_all | fs::perms::group_all;
    // The cases are world-writable with the sticky bit, world-writable, and writable by a group
    // set through chown.
    for (fs::perms mode : {fs::perms::all | fs::perms::sticky_bit, fs::perms::all, group_write}) {
        SCOPED_TRACE(static_cast<int>(mode));
        write_file(shared / "app" / "varlo-desktop", "old desktop");
        // A group of other users (only root can give a folder to a group it is not in).
        if (mode == group_write && ::geteuid() != 0) continue;
        if (mode == group_write) {
            // An owner of -1 leaves the owner as it is; only the group is set, by number.
            ASSERT_EQ(::chown(shared.c_str(), static_cast<uid_t>(-1), 65534), 0);
        }
        // The mode is set on the folder that holds the install folder, and the error names that
        // folder.
        fs::permissions(shared, mode);
        UpdaterConfig c = config();
        c.install_dir = shared / "app";
        Updater u(c);
        auto r = u.check();
        ASSERT_TRUE(r && *r) << (r ? "no update" : r.error());
        auto pkg = u.download(**r);
        ASSERT_FALSE(pkg);
        EXPECT_EQ(pkg.error(), "update refused: " + shared.string() + " is writable by other users");
        EXPECT_EQ(read_file(shared / "app" / "varlo-desktop"), "old desktop");
        // Only app is left in the shared folder, so nothing was staged.
        EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 1);
    }
    EXPECT_EQ(package_requests, 0);
    // Only the owner may write now, and the same update goes through, so the refusals above came
    // from the mode.
    fs::permissions(shared, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    UpdaterConfig c = config();
    c.install_dir = shared / "app";
    Updater u(c);
    auto r = u.check();
    ASSERT_TRUE(r && *r);
    auto pkg = u.download(**r);
    ASSERT_TRUE(pkg) << pkg.error();
    ASSERT_TRUE(u.install(*pkg));
    EXPECT_EQ(read_file(shared / "app" / "varlo-desktop"), "new desktop");
}

TEST_F(UpdaterTest, APackageOffTheMachineComesOnlyOverHttps) {
    Release r;
    r.version = "0.2.0";
    r.target = current_target();
    // Plain http to another host, refused before anything is staged.
    r.url = "http://example.com/" + file_for("0.2.0");
    r.signature = signed_for("0.2.0");
    auto pkg = Updater(config()).download(r);
    ASSERT_FALSE(pkg);
    EXPECT_NE(pkg.error().find("not https"), std::string::npos) << pkg.error();
    EXPECT_EQ(beside_install(), (std::vector<std::string>{"app", "home"}));
}

TEST_F(UpdaterTest, ConfigurationFromTheContext) {
    auto settings = [&](json::Value endpoints, json::Value pubkey) {
        return json::Value(json::Object{{"endpoints", std::move(endpoints)}, {"pubkey", std::move(pubkey)}});
    };
    std::string pub = public_key_setting(key);
    struct Case {
        const char* name;
        json::Value settings;
        std::string version;
        const char* error;
    } cases[] = {
        {"plain http off the machine", settings(json::Array{"http://example.com/latest.json"}, pub), "0.1.0", "not https"},
        {"no endpoints", settings(json::Array{}, pub), "0.1.0", "endpoints"},
        {"endpoint not a text", settings(json::Array{3}, pub), "0.1.0", "texts"},
        {"no key", json::Value(json::Object{{"endpoints", json::Array{"https://h/l.json"}}}), "0.1.0", "pubkey"},
        {"bad key", settings(json::Array{"https://h/l.json"}, "AAAA"), "0.1.0", "public key"},
        {"bad running version", settings(json::Array{"https://h/l.json"}, pub), "0.1", "running version"},
    };
    // Each broken setting is rejected with a text that names the problem. The cases are http to
    // another host, an empty or non-text endpoint list, a missing or unreadable pubkey, and a
    // running version that is not a full version.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = config_from_settings(c.settings, c.version, install);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
    EXPECT_TRUE(config_from_settings(settings(json::Array{"https://h/l.json"}, pub), "0.1.0", install));

    // The machine's own feed address replaces the built-in ones, under the same address rules.
    auto own = config_from_settings(settings(json::Array{"https://h/l.json"}, pub), "0.1.0", install,
                                    "http://127.0.0.1:9/latest.json");
    // The override replaces the configured endpoints. Plain http to the loopback address is
    // allowed there, while http to another host is refused just as in the list.
    auto refused = config_from_settings(settings(json::Array{"https://h/l.json"}, pub), "0.1.0", install,
                                        "http://example.com/latest.json");
    ASSERT_TRUE(own) << own.error();
    EXPECT_EQ(own->endpoints, std::vector<std::string>{"http://127.0.0.1:9/latest.json"});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("not https"), std::string::npos) << refused.error();
}

TEST_F(UpdaterTest, CommandsKeepOnePendingUpdatePerWindow) {
    shell::Resources resources;
    // The commands share one Updater and keep each window's pending update in resources.
    UpdaterCommands commands(std::make_shared<const Updater>(config()));
    // start_check registers a pending check for main and hands back its rid. check then asks the
    // feed and answers with the offer.
    auto first = commands.start_check(resources, "main");
    auto answer = commands.check(first, nullptr);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, json::Value(json::Object{{"rid", first.rid},
                                                {"version", "0.2.0"},
                                                {"currentVersion", "0.1.0"},
                                                {"date", "2026-12-01T10:00:00Z"},
                                                {"body", "Fixes"}}));

    json::Value args(json::Object{{"rid", first.rid}});
    // Found only for the window that started it, and only with its exact rid as a number.
    EXPECT_TRUE(commands.find(resources, "main", args));
    struct Case {
        const char* label;
        json::Value args;
    } refused[] = {
        {"settings", args},   // another window's update
        {"main", json::Value(json::Object{{"rid", "1"}})},
        {"main", json::Value(json::Object{{"rid", -1}})},
        {"main", json::Value(json::Object{})},
        {"main", json::Value(json::Object{{"rid", first.rid + 100}})},
    };
    // Refused: another window, the rid as a text, a negative rid, no rid, and a rid never handed
    // out.
    for (auto& c : refused) {
        SCOPED_TRACE(json::write(c.args));
        EXPECT_FALSE(commands.find(resources, c.label, c.args));
    }

    // A new check replaces the window's previous update.
    auto second = commands.start_check(resources, "main");
    EXPECT_FALSE(commands.find(resources, "main", args));
    set_feed("0.1.0", signed_for("0.1.0"));
    auto none = commands.check(second, nullptr);
    ASSERT_TRUE(none) << none.error();
    // With no newer version the answer is null and the second rid finds nothing, though resources
    // still holds one entry.
    EXPECT_TRUE(none->is_null());
    EXPECT_FALSE(commands.find(resources, "main", json::Value(json::Object{{"rid", second.rid}})));
    EXPECT_EQ(resources.size(), 1u);

    set_feed("0.2.0", signed_for("0.2.0"));
    auto third = commands.start_check(resources, "main");
    ASSERT_TRUE(commands.check(third, nullptr));
    auto pending = commands.find(resources, "main", json::Value(json::Object{{"rid", third.rid}}));
    ASSERT_TRUE(pending) << pending.error();
    // install needs a downloaded package, so it fails before download_and_install.
    EXPECT_FALSE(commands.install(**pending));   // not downloaded yet
    auto done = commands.download_and_install(**pending, nullptr);
    ASSERT_TRUE(done) << done.error();
    // Success is answered with null.
    EXPECT_TRUE(done->is_null());
    EXPECT_EQ(read_file(install / "varlo-desktop"), "new desktop");
}

}  // namespace
}  // namespace shell::plugins::updater
