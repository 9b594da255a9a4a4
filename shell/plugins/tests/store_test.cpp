// The settings store: loading (missing, good, byte-order mark, corrupt), the delayed write after the last
// change, the atomic replacement of the file and its stale temporaries, two processes writing one file, names
// from pages, and the stores closing with unwritten changes.
#include "shell/plugins/store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "json/reader.hpp"
#include "scratch.hpp"

namespace shell::plugins {
namespace {

using namespace std::chrono_literals;

class StoreFile : public ::testing::Test {
protected:
    std::filesystem::path folder() const { return s.root() / "data"; }
    std::filesystem::path file() const { return folder() / "settings.json"; }
    json::Value on_disk() const { return *json::parse_value(test_support::Scratch::read(file())); }
    test_support::Scratch s;
};

TEST_F(StoreFile, MissingFileGivesAnEmptyStoreAndSaveCreatesIt) {
    Stores stores(folder());
    EXPECT_EQ(*stores.get("settings.json", "theme"), std::nullopt);
    ASSERT_TRUE(stores.set("settings.json", "theme", "light"));
    ASSERT_TRUE(stores.save("settings.json"));
    EXPECT_EQ(on_disk(), json::Value(json::Object{{"theme", "light"}}));
    EXPECT_EQ(std::filesystem::status(file()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(StoreFile, ExistingValuesAreKeptAndOpeningTwiceGivesTheSameStore) {
    s.write("data/settings.json", R"({"theme":"system","other":[1,2]})");
    Stores stores(folder());
    auto a = stores.open("settings.json");
    auto b = stores.open("settings.json");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->get(), b->get());
    EXPECT_EQ((*a)->get("theme"), json::Value("system"));
    (*a)->set("theme", "dark");
    EXPECT_EQ((*b)->get("theme"), json::Value("dark"));   // seen before the file is written
    ASSERT_TRUE((*a)->save());
    EXPECT_EQ(on_disk(), json::Value(json::Object{{"theme", "dark"}, {"other", json::Array{1, 2}}}));
}

TEST_F(StoreFile, CorruptFilesAreKeptAsideEachUnderItsOwnNameAndTheStoreStartsEmpty) {
    // One after the other, as on later starts: each copy keeps its own name, none replaces an earlier one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\"theme\": \"da", "settings.json.corrupt"},
        {"[1,2]", "settings.json.corrupt-2"},
        {"\xff\xfe", "settings.json.corrupt-3"},
        {"\xEF\xBB\xBF[1]", "settings.json.corrupt-4"},   // a byte-order mark does not make an array an object
    };
    for (auto& [text, copy] : cases) {
        s.write("data/settings.json", text);
        Stores stores(folder());
        ::testing::internal::CaptureStderr();
        auto st = stores.open("settings.json");
        std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(st) << text;
        EXPECT_EQ((*st)->entries().size(), 0u) << text;
        EXPECT_FALSE(std::filesystem::exists(file()));
        EXPECT_NE(err.find(copy), std::string::npos) << err;
    }
    for (auto& [text, copy] : cases) EXPECT_EQ(test_support::Scratch::read(folder() / copy), text) << copy;
}

// A folder in the file's place, or a file past the bound, is no settings file: said once, kept aside, and the
// store works on (a theme set afterwards is saved).
TEST_F(StoreFile, AFolderOrAnOversizedFileInItsPlaceIsKeptAsideOnceAndTheStoreWorksOn) {
    const std::string big = "{\"theme\":\"" + std::string(kMaxStoreFileBytes, 'x') + "\"}";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"folder", [&] { std::filesystem::create_directories(file() / "inside"); }, "a folder, not a file"},
        {"oversized", [&] { s.write("data/settings.json", big); },
         "bytes, more than the 1048576 bytes a settings file may hold"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(folder());
        c.make();
        Stores stores(folder());
        ::testing::internal::CaptureStderr();
        auto st = stores.open("settings.json");
        auto again = stores.open("settings.json");
        ASSERT_TRUE(st && again) << c.name << ": " << (st ? again.error() : st.error());
        (*st)->set("theme", "light");
        auto saved = (*st)->save();
        std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(saved) << c.name << ": " << saved.error();
        EXPECT_EQ(on_disk(), json::Value(json::Object{{"theme", "light"}})) << c.name;
        EXPECT_TRUE(std::filesystem::exists(folder() / "settings.json.corrupt")) << c.name;
        EXPECT_NE(err.find(c.said), std::string::npos) << c.name << ": " << err;
        // Said once, on the first opening.
        EXPECT_EQ(err.find("[store]", err.find("[store]") + 1), std::string::npos) << c.name << ": " << err;
    }
}

TEST_F(StoreFile, AStoreThatWouldOutgrowTheBoundKeepsItsLastGoodFile) {
    Stores stores(folder());
    auto st = stores.open("settings.json");
    ASSERT_TRUE(st);
    (*st)->set("theme", "dark");
    ASSERT_TRUE((*st)->save());
    (*st)->set("notes", std::string(kMaxStoreFileBytes, 'n'));
    auto saved = (*st)->save();
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("more than the 1048576 bytes a settings file may hold"), std::string::npos)
        << saved.error();
    EXPECT_EQ(on_disk(), json::Value(json::Object{{"theme", "dark"}}));
}

TEST_F(StoreFile, AByteOrderMarkBeforeTheObjectIsAccepted) {
    s.write("data/settings.json", "\xEF\xBB\xBF{\"theme\":\"light\"}");
    Stores stores(folder());
    EXPECT_EQ(*stores.get("settings.json", "theme"), json::Value("light"));
    EXPECT_FALSE(std::filesystem::exists(folder() / "settings.json.corrupt"));
}

TEST_F(StoreFile, UnreadableFileIsAFailureNotAnEmptyStore) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    s.write("data/settings.json", R"({"theme":"light"})");
    std::filesystem::permissions(file(), std::filesystem::perms::none);
    Stores stores(folder());
    EXPECT_FALSE(stores.open("settings.json"));
}

TEST_F(StoreFile, AutoSaveWritesOnceAfterTheLastChange) {
    Stores stores(folder(), 100ms);
    ASSERT_TRUE(stores.set("settings.json", "theme", "light"));
    std::this_thread::sleep_for(30ms);
    ASSERT_TRUE(stores.set("settings.json", "theme", "colour"));
    // The wait started again with the second change; in the end the file holds the second value.
    EXPECT_FALSE(std::filesystem::exists(file()));
    for (int i = 0; i < 200 && !std::filesystem::exists(file()); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(on_disk(), json::Value(json::Object{{"theme", "colour"}}));
}

TEST_F(StoreFile, ClosingWritesUnwrittenChanges) {
    {
        Stores stores(folder(), std::chrono::hours(1));
        ASSERT_TRUE(stores.set("settings.json", "theme", "light"));
    }
    EXPECT_EQ(on_disk(), json::Value(json::Object{{"theme", "light"}}));
}

TEST_F(StoreFile, ReplacementIsAtomicAndLeavesNoTemporaryFiles) {
    s.write("data/settings.json", R"({"theme":"dark"})");
    auto before = std::filesystem::status(file());
    struct stat st_before{};
    ::stat(file().c_str(), &st_before);
    Stores stores(folder());
    ASSERT_TRUE(stores.set("settings.json", "theme", std::string(100000, 'x')));
    ASSERT_TRUE(stores.save("settings.json"));
    struct stat st_after{};
    ::stat(file().c_str(), &st_after);
    // A new file took the name (a reader of the old one never sees half a text).
    EXPECT_NE(st_before.st_ino, st_after.st_ino);
    std::size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(folder())) {
        ++n;
        EXPECT_EQ(e.path().filename(), "settings.json");
    }
    EXPECT_EQ(n, 1u);

    // A folder in the way of the rename is no settings file: kept aside with what it holds, and the save goes
    // through without leaving a temporary file behind.
    std::filesystem::remove(file());
    std::filesystem::create_directories(file() / "blocker");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(stores.save("settings.json"));
    ::testing::internal::GetCapturedStderr();
    std::set<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(folder())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"settings.json", "settings.json.corrupt"}));
    EXPECT_TRUE(std::filesystem::is_directory(folder() / "settings.json.corrupt/blocker"));
}

// Lines of /proc/locks that wait for a lock ("->"), naming the inode of `path`.
bool someone_waits_for_lock_on(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return false;
    std::ifstream locks("/proc/locks");
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
    return false;
}

TEST_F(StoreFile, StaleTemporariesAreRemovedButNotALiveWriters) {
    s.write("data/settings.json", R"({"theme":"dark"})");
    // Left by writes that were killed between creating and renaming their temporary file.
    for (const char* stale : {"settings.json.tmp-AbC123", "settings.json.tmp-zzzzzz"})
        s.write("data/" + std::string(stale), "{");
    // Not of our pattern, of another store, or not a regular file: kept.
    const std::vector<std::string> kept = {"settings.json.tmp-AbC12",  "settings.json.tmp-AbC1234",
                                           "other.json.tmp-AbC123",    "settings.json.tmp-Link00",
                                           "settings.json.tmp-Dir000", "notes.txt"};
    for (auto& k : kept) {
        if (k.ends_with("Link00")) std::filesystem::create_symlink(s.root() / "outside", folder() / k);
        else if (k.ends_with("Dir000")) std::filesystem::create_directory(folder() / k);
        else s.write("data/" + k, "x");
    }
    s.write("outside", "not ours");
    {
        Stores stores(folder());
        ASSERT_TRUE(stores.open("settings.json"));
    }
    std::set<std::string> left;
    for (auto& e : std::filesystem::directory_iterator(folder())) left.insert(e.path().filename());
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert("settings.json");
    EXPECT_EQ(left, expected);
    EXPECT_EQ(test_support::Scratch::read(s.root() / "outside"), "not ours");

    // A writer in the middle of its write (it holds the folder's lock and has its temporary file open): the
    // load waits for it and reads what it wrote; its temporary file is not taken from under it.
    int dir = ::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(dir, LOCK_EX), 0);
    auto temp = s.write("data/settings.json.tmp-Live00", R"({"theme":"written"})");
    Stores stores(folder());
    auto opened = std::async(std::launch::async, [&] { return stores.get("settings.json", "theme"); });
    bool waits = false;
    for (int i = 0; i < 1000 && !(waits = someone_waits_for_lock_on(folder())); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(waits);
    EXPECT_EQ(::rename(temp.c_str(), file().c_str()), 0);
    ::close(dir);
    auto theme = opened.get();
    ASSERT_TRUE(theme);
    EXPECT_EQ(*theme, json::Value("written"));
}

// Two processes on one folder, each setting its own 50 keys and writing after every change (one also removes a
// key that was in the file): every key of both survives, and the removed one stays gone.
TEST_F(StoreFile, TwoProcessesWritingOneFileKeepEachOthersKeys) {
    s.write("data/settings.json", R"({"theme":"dark","old":1})");
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int who = 0; who < 2; ++who) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(go[1]);
            char c;
            (void)::read(go[0], &c, 1);   // both start together
            int failures = 0;
            {
                Stores stores(folder(), std::chrono::hours(1));
                for (int i = 0; i < 50; ++i) {
                    const std::string key = "p" + std::to_string(who) + "-" + std::to_string(i);
                    if (!stores.set("settings.json", key, i)) ++failures;
                    if (who == 1 && i == 10) (void)(*stores.open("settings.json"))->remove("old");
                    if (!stores.save("settings.json")) ++failures;
                }
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);   // end of file: both go
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto all = on_disk().as_object();
    EXPECT_EQ(all.size(), 101u);   // 100 keys and "theme"
    for (int who = 0; who < 2; ++who)
        for (int i = 0; i < 50; ++i) EXPECT_TRUE(all.contains("p" + std::to_string(who) + "-" + std::to_string(i)));
    EXPECT_FALSE(all.contains("old"));

    // A store also holds what others wrote once it has written itself.
    Stores stores(folder());
    ASSERT_TRUE(stores.set("settings.json", "mine", true));
    s.write("data/elsewhere", R"({"theme":"light","theirs":2})");
    std::filesystem::rename(folder() / "elsewhere", file());
    ASSERT_TRUE(stores.save("settings.json"));
    EXPECT_EQ(on_disk(), json::Value(json::Object{{"theme", "light"}, {"theirs", 2}, {"mine", true}}));
    EXPECT_EQ(*stores.get("settings.json", "theirs"), json::Value(2));
}

TEST_F(StoreFile, StoreNamesFromPagesStayInTheFolder) {
    Stores stores(folder());
    for (const char* bad : {"", ".", "..", "../settings.json", "/etc/passwd", "a/b.json"})
        EXPECT_FALSE(stores.open(bad)) << bad;
    EXPECT_TRUE(stores.open(".settings.json"));
}

}  // namespace
}  // namespace shell::plugins
