// Unpacking packages (what is refused, what is kept) and swapping the unpacked files into the install folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "signing.hpp"
#include "varlo_updater/package.hpp"

namespace varlo::updater {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using E = Entry;

TEST(Package, UnpacksFilesFoldersAndInnerLinksWithSafeModes) {
    Scratch scratch;
    for (bool gzip : {true, false}) {
        SCOPED_TRACE(gzip ? "tar.gz" : "tar");
        fs::path dest = scratch.path() / (gzip ? "gz" : "plain");
        fs::create_directories(dest);
        write_file(scratch.path() / "pkg", make_archive({
                                               {E::file, "varlo-desktop", "new desktop", 04755},
                                               {E::dir, "resources/", "", 0755},
                                               {E::file, "./resources/icon.png", "png", 0644},
                                               {E::symlink, "resources/current", "icon.png", 0777},
                                               {E::symlink, "resources/up", "../varlo-desktop", 0777},
                                           }, gzip));
        auto ok = extract_package(scratch.path() / "pkg", dest);
        ASSERT_TRUE(ok) << ok.error();
        EXPECT_EQ(read_file(dest / "varlo-desktop"), "new desktop");
        EXPECT_EQ(read_file(dest / "resources/icon.png"), "png");
        EXPECT_EQ(fs::read_symlink(dest / "resources/current"), "icon.png");
        struct stat st{};
        ASSERT_EQ(::stat((dest / "varlo-desktop").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);   // executable, without the set-id bit
    }
}

TEST(Package, RefusesEntriesThatCouldLandOutsideTheStagingFolder) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
    } cases[] = {
        {"parent path", {{E::file, "../evil", "x"}}},
        {"parent inside", {{E::file, "a/../../evil", "x"}}},
        {"absolute", {{E::file, "/tmp/evil", "x"}}},
        {"absolute link", {{E::symlink, "link", "/etc"}}},
        {"link leaving", {{E::symlink, "a/link", "../../outside"}}},
        {"file through a link", {{E::symlink, "dir", "."}, {E::file, "dir/x", "x"}}},
        {"link climbing through a link", {{E::symlink, "d", "."}, {E::symlink, "l", "d/.."}}},
        {"file over a link", {{E::file, "target", "t"}, {E::symlink, "link", "target"}, {E::file, "link", "x"}}},
        {"repeated file", {{E::file, "x", "1"}, {E::file, "x", "2"}}},
        {"hard link", {{E::file, "x", "1"}, {E::hardlink, "y", "x"}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        fs::path dest = scratch.path() / "staging" / "tree";
        fs::create_directories(dest);
        write_file(scratch.path() / "pkg", make_archive(c.entries));
        auto ok = extract_package(scratch.path() / "pkg", dest);
        ASSERT_FALSE(ok);
        EXPECT_NE(ok.error().find("refused"), std::string::npos) << ok.error();
        EXPECT_FALSE(fs::exists(scratch.path() / "evil"));
        EXPECT_FALSE(fs::exists(scratch.path() / "staging" / "evil"));
        EXPECT_FALSE(fs::exists(scratch.path() / "staging" / "tree" / "x") && c.entries.size() == 1);
    }
    Scratch scratch;
    write_file(scratch.path() / "pkg", "this is not an archive");
    fs::create_directories(scratch.path() / "t");
    EXPECT_FALSE(extract_package(scratch.path() / "pkg", scratch.path() / "t"));
}

TEST(Package, UnpackedSizeIsBounded) {
    Scratch scratch;
    fs::create_directories(scratch.path() / "t");
    write_file(scratch.path() / "pkg", make_archive({{E::file, "big", std::string(10000, 'z')}}));
    ExtractLimits limits;
    limits.max_total_bytes = 4096;
    auto ok = extract_package(scratch.path() / "pkg", scratch.path() / "t", limits);
    ASSERT_FALSE(ok);
    EXPECT_NE(ok.error().find("size"), std::string::npos);
}

TEST(Package, SwapReplacesAndAddsFilesAndKeepsTheRest) {
    Scratch scratch;
    fs::path install = scratch.path() / "app", tree = scratch.path() / "tree", backup = scratch.path() / "backup";
    write_file(install / "varlo-desktop", "old desktop");
    write_file(install / "varlo", "old engine");
    write_file(install / "notes.txt", "kept");
    write_file(tree / "varlo-desktop", "new desktop");
    write_file(tree / "varlo", "new engine");
    write_file(tree / "resources/icon.png", "png");
    fs::create_symlink("icon.png", tree / "resources/current");
    write_file(install / "resources/current", "an old file where the package has a link");
    fs::create_directories(backup);
    auto ok = swap_in(tree, install, backup);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(fs::read_symlink(install / "resources/current"), "icon.png");
    EXPECT_EQ(read_file(install / "varlo-desktop"), "new desktop");
    EXPECT_EQ(read_file(install / "varlo"), "new engine");
    EXPECT_EQ(read_file(install / "resources/icon.png"), "png");
    EXPECT_EQ(read_file(install / "notes.txt"), "kept");
}

TEST(Package, SwapChangesNothingWhenAFolderIsInTheWay) {
    Scratch scratch;
    fs::path install = scratch.path() / "app", tree = scratch.path() / "tree", backup = scratch.path() / "backup";
    write_file(install / "varlo-desktop", "old desktop");
    write_file(install / "varlo-ocr/inner", "a folder where the package has a file");
    write_file(tree / "varlo-desktop", "new desktop");
    write_file(tree / "new-folder/file", "new");
    write_file(tree / "varlo-ocr", "new ocr");
    fs::create_directories(backup);
    auto ok = swap_in(tree, install, backup);
    ASSERT_FALSE(ok);
    EXPECT_NE(ok.error().find("in the way"), std::string::npos) << ok.error();
    EXPECT_EQ(read_file(install / "varlo-desktop"), "old desktop");
    EXPECT_FALSE(fs::exists(install / "new-folder"));
}

TEST(Package, StagingFolderLiesBesideTheInstallFolderAndGoesAway) {
    Scratch scratch;
    fs::path install = scratch.path() / "app";
    fs::create_directories(install);
    fs::path staged;
    {
        auto s = StagingFolder::create_beside(install);
        ASSERT_TRUE(s) << s.error();
        staged = s->path();
        EXPECT_EQ(staged.parent_path(), scratch.path());
        write_file(staged / "x/y", "z");
    }
    EXPECT_FALSE(fs::exists(staged));
}

}  // namespace
}  // namespace varlo::updater
