// The settings store: loading (missing, good, corrupt), the delayed write after the last change, the atomic
// replacement of the file, names from pages, and the stores closing with unwritten changes.
#include "shell/plugins/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
    json::Value on_disk() const { return *json::parse_value(testing::Scratch::read(file())); }
    testing::Scratch s;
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

TEST_F(StoreFile, CorruptFileIsKeptAsideAndTheStoreStartsEmpty) {
    for (const char* text : {"{\"theme\": \"da", "[1,2]", "\xff\xfe"}) {
        s.write("data/settings.json", text);
        std::filesystem::remove(folder() / "settings.json.corrupt");
        Stores stores(folder());
        ::testing::internal::CaptureStderr();
        auto st = stores.open("settings.json");
        std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(st) << text;
        EXPECT_EQ((*st)->entries().size(), 0u) << text;
        EXPECT_EQ(testing::Scratch::read(folder() / "settings.json.corrupt"), text);
        EXPECT_FALSE(std::filesystem::exists(file()));
        EXPECT_NE(err.find("settings.json"), std::string::npos) << err;
    }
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

    // A folder in the way of the rename: the save fails and the old file stays whole.
    std::filesystem::remove(file());
    std::filesystem::create_directories(file() / "blocker");
    EXPECT_FALSE(stores.save("settings.json"));
    n = 0;
    for (auto& e : std::filesystem::directory_iterator(folder())) (void)e, ++n;
    EXPECT_EQ(n, 1u);   // no temporary file left behind
}

TEST_F(StoreFile, StoreNamesFromPagesStayInTheFolder) {
    Stores stores(folder());
    for (const char* bad : {"", ".", "..", "../settings.json", "/etc/passwd", "a/b.json"})
        EXPECT_FALSE(stores.open(bad)) << bad;
    EXPECT_TRUE(stores.open(".settings.json"));
}

}  // namespace
}  // namespace shell::plugins
