// Unpacking packages (what is refused, what is kept) and swapping the unpacked files into the install folder.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <functional>
#include <sys/wait.h>
#include <unistd.h>

#include "signing.hpp"
#include "shell/plugins/updater/package.hpp"

namespace shell::plugins::updater {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using E = Entry;

// The same entries are unpacked from gzip and plain tar into separate folders: a file with the
// set-id bit, a folder, a name with a leading "./", and two links that stay inside the package,
// one of them climbing to the root.
TEST(Package, UnpacksFilesFoldersAndInnerLinksWithSafeModes) {
    Scratch scratch;
    for (bool gzip : {true, false}) {
        SCOPED_TRACE(gzip ? "tar.gz" : "tar");
        fs::path dest = scratch.root() / (gzip ? "gz" : "plain");
        fs::create_directories(dest);
        // Each entry is given as type, name, contents and mode.
        write_file(scratch.root() / "pkg", make_archive({
                                               {E::file, "varlo-desktop", "new desktop", 04755},
                                               {E::dir, "resources/", "", 0755},
                                               {E::file, "./resources/icon.png", "png", 0644},
                                               {E::symlink, "resources/current", "icon.png", 0777},
                                               {E::symlink, "resources/up", "../varlo-desktop", 0777},
                                           }, gzip));
        auto ok = extract_package(scratch.root() / "pkg", dest);
        ASSERT_TRUE(ok) << ok.error();
        EXPECT_EQ(read_file(dest / "varlo-desktop"), "new desktop");
        EXPECT_EQ(read_file(dest / "resources/icon.png"), "png");
        EXPECT_EQ(fs::read_symlink(dest / "resources/current"), "icon.png");
        struct stat st{};
        ASSERT_EQ(::stat((dest / "varlo-desktop").c_str(), &st), 0);
        // 04755 & 0755 gives 0755, so the file stays executable.
        EXPECT_EQ(st.st_mode & 07777, 0755u);   // executable, without the set-id bit
    }
}

// Each case gets its own scratch folder, and the destination lies two levels down, so an escape
// through ".." would land in one of the places checked below.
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
    // Every case must fail with "refused" in its text, not with an I/O error.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        fs::path dest = scratch.root() / "staging" / "tree";
        fs::create_directories(dest);
        write_file(scratch.root() / "pkg", make_archive(c.entries));
        auto ok = extract_package(scratch.root() / "pkg", dest);
        ASSERT_FALSE(ok);
        EXPECT_NE(ok.error().find("refused"), std::string::npos) << ok.error();
        EXPECT_FALSE(fs::exists(scratch.root() / "evil"));
        EXPECT_FALSE(fs::exists(scratch.root() / "staging" / "evil"));
        // Only single-entry cases must leave no "x"; in the others an earlier entry may already
        // have been written before the refusal, since unpacking stops without removing what it
        // wrote.
        EXPECT_FALSE(fs::exists(scratch.root() / "staging" / "tree" / "x") && c.entries.size() == 1);
    }
    Scratch scratch;
    // Text that is not an archive fails too, without any wording being checked.
    write_file(scratch.root() / "pkg", "this is not an archive");
    fs::create_directories(scratch.root() / "t");
    EXPECT_FALSE(extract_package(scratch.root() / "pkg", scratch.root() / "t"));
}

// A single file of 10000 bytes against a limit of 4096 is refused from its declared size.
TEST(Package, UnpackedSizeIsBounded) {
    Scratch scratch;
    fs::create_directories(scratch.root() / "t");
    write_file(scratch.root() / "pkg", make_archive({{E::file, "big", std::string(10000, 'z')}}));
    ExtractLimits limits;
    limits.max_total_bytes = 4096;
    auto ok = extract_package(scratch.root() / "pkg", scratch.root() / "t", limits);
    ASSERT_FALSE(ok);
    EXPECT_NE(ok.error().find("size"), std::string::npos);
}

// A sparse entry of 50 GiB in a package of a few hundred bytes: refused before anything is written, as is a
// plain entry whose declared size alone is over the limit.
TEST(Package, SparseEntriesAndDeclaredSizesOverTheLimitAreRefused) {
    // The source file is made with truncate, so it is 50 GiB of holes with no data, and the system
    // tar stores it as a sparse entry in each of three formats.
    Scratch scratch;
    const fs::path src = scratch.root() / "src";
    fs::create_directories(src);
    write_file(src / "holes", "");
    ASSERT_EQ(::truncate((src / "holes").c_str(), std::int64_t(50) << 30), 0);
    ExtractLimits limits;
    limits.max_total_bytes = 1 << 20;
    for (const char* format : {"gnu", "posix", "oldgnu"}) {
        SCOPED_TRACE(format);
        const fs::path pkg = scratch.root() / (std::string(format) + ".tar.gz");
        const std::string tar = "tar --sparse --format=" + std::string(format) + " -czf '" + pkg.string() + "' -C '" +
                                src.string() + "' holes";
        ASSERT_EQ(std::system(tar.c_str()), 0) << tar;
        // The package stays under 64 KiB, so only its declared contents are large.
        ASSERT_LT(fs::file_size(pkg), 1u << 16);
        const fs::path dest = scratch.root() / (std::string(format) + "-out");
        fs::create_directories(dest);
        auto ok = extract_package(pkg, dest, limits);
        ASSERT_FALSE(ok);
        EXPECT_NE(ok.error().find("sparse"), std::string::npos) << ok.error();
        // Nothing is written, because the sparse check comes before the file is created.
        EXPECT_FALSE(fs::exists(dest / "holes"));
    }
    const fs::path dest = scratch.root() / "plain-out";
    fs::create_directories(dest);
    // "small" counts 2 bytes and "big" 1048577, making 1048579 over a limit of 1048576; "small" is
    // unpacked first and "big" is refused before it is created.
    write_file(scratch.root() / "plain", make_archive({{E::file, "small", "ok"}, {E::file, "big", std::string((1 << 20) + 1, 'z')}}));
    auto ok = extract_package(scratch.root() / "plain", dest, limits);
    ASSERT_FALSE(ok);
    EXPECT_NE(ok.error().find("over the limit"), std::string::npos) << ok.error();
    EXPECT_FALSE(fs::exists(dest / "big"));
}

// The swap replaces two files, adds a new folder with a file and a link, puts a link where a plain
// file stood, and leaves files that the package does not name.
TEST(Package, SwapReplacesAndAddsFilesAndKeepsTheRest) {
    Scratch scratch;
    fs::path install = scratch.root() / "app", staging = scratch.root() / "staging", tree = staging / "tree";
    write_file(install / "varlo-desktop", "old desktop");
    write_file(install / "varlo", "old engine");
    write_file(install / "notes.txt", "kept");
    write_file(tree / "varlo-desktop", "new desktop");
    write_file(tree / "varlo", "new engine");
    write_file(tree / "resources/icon.png", "png");
    fs::create_symlink("icon.png", tree / "resources/current");
    write_file(install / "resources/current", "an old file where the package has a link");
    auto ok = swap_in(staging, install);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(fs::read_symlink(install / "resources/current"), "icon.png");
    EXPECT_EQ(read_file(install / "varlo-desktop"), "new desktop");
    EXPECT_EQ(read_file(install / "varlo"), "new engine");
    EXPECT_EQ(read_file(install / "resources/icon.png"), "png");
    EXPECT_EQ(read_file(install / "notes.txt"), "kept");
}

// A folder in the place of a package file stops the swap before anything changes: the old file
// keeps its contents and the package's new folder is not created.
TEST(Package, SwapChangesNothingWhenAFolderIsInTheWay) {
    Scratch scratch;
    fs::path install = scratch.root() / "app", staging = scratch.root() / "staging", tree = staging / "tree";
    write_file(install / "varlo-desktop", "old desktop");
    write_file(install / "varlo-ocr/inner", "a folder where the package has a file");
    write_file(tree / "varlo-desktop", "new desktop");
    write_file(tree / "new-folder/file", "new");
    write_file(tree / "varlo-ocr", "new ocr");
    auto ok = swap_in(staging, install);
    ASSERT_FALSE(ok);
    EXPECT_NE(ok.error().find("in the way"), std::string::npos) << ok.error();
    EXPECT_EQ(read_file(install / "varlo-desktop"), "old desktop");
    EXPECT_FALSE(fs::exists(install / "new-folder"));
}

// An install folder with two old files and a staging folder with the unpacked package: two new versions and a
// new file in a new folder.
struct SwapScene {
    // Writes the old files into the install folder and the package into staging/tree; the folders
    // are made by write_file as needed.
    SwapScene() {
        write_file(install / "varlo-desktop", "old desktop");
        write_file(install / "varlo", "old engine");
        write_file(tree() / "varlo-desktop", "new desktop");
        write_file(tree() / "varlo", "new engine");
        write_file(tree() / "lib/libnew.so", "new library");
    }
    fs::path tree() const { return staging / "tree"; }
    // True only when both old files are back and the "lib" folder that the package adds is gone.
    bool old_files_in_place() const {
        return read_file(install / "varlo-desktop") == "old desktop" && read_file(install / "varlo") == "old engine" &&
               !fs::exists(install / "lib");
    }
    bool new_files_in_place() const {
        return read_file(install / "varlo-desktop") == "new desktop" && read_file(install / "varlo") == "new engine" &&
               read_file(install / "lib/libnew.so") == "new library";
    }
    Scratch scratch;
    fs::path install = scratch.root() / "app";
    // A staging name beside the install folder, in the pattern that recovery looks for.
    fs::path staging = scratch.root() / ".app-update-Ab12Cd";   // as StagingFolder names them
};

// Fails the `nth` time (from 1) that `step` is reached, with EIO; `also` names further steps that always fail.
SwapFault failing(std::string step, int nth, std::vector<std::string> also = {}) {
    // The counter is shared, so every copy of the returned function counts the same calls;
    // failing("rename", 2) lets the first rename through, fails the second and lets later ones
    // through, and every other step returns 0 to go on.
    auto seen = std::make_shared<int>(0);
    return [=](std::string_view s, const fs::path&) {
        for (auto& a : also)
            if (s == a) return EIO;
        return s == step && ++*seen == nth ? EIO : 0;
    };
}

TEST(Package, AFailedSwapRollsBackAndReportsEveryFailure) {
    // The fault names the swap step to break ("link", "journal", "mkdir", "rename", "remove",
    // "restore", "rmdir"); each case checks the error fragments and whether the swap undid itself
    // or left the journal behind.
    struct Case {
        const char* name;
        SwapFault fault;
        std::vector<const char*> errors;   // each must be in the answer
        bool rolled_back;                   // else the journal and the old files stay for the next start
    } cases[] = {
        {"keeping an old file", failing("link", 2), {"cannot keep the old"}, true},
        {"writing the journal", failing("journal", 1), {"journal"}, true},
        {"creating a folder", failing("mkdir", 1), {"cannot create", "the old files are back"}, true},
        {"the second rename", failing("rename", 2), {"into place", "the old files are back"}, true},
        {"the last rename", failing("rename", 3), {"into place", "the old files are back"}, true},
        {"removing the journal at the end", failing("remove", 1), {"swap journal", "the old files are back"}, true},
        {"the rename and putting an old file back", failing("rename", 2, {"restore"}),
         {"into place", "cannot put back the old", "kept in", "next start"}, false},
        {"the rename and removing a new file", failing("rename", 3, {"rmdir", "remove"}),
         {"into place", "cannot remove the new", "kept in"}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        SwapScene scene;
        auto ok = swap_in(scene.staging, scene.install, c.fault);
        ASSERT_FALSE(ok);
        for (auto* e : c.errors) EXPECT_NE(ok.error().find(e), std::string::npos) << e << " in: " << ok.error();
        // The journal is removed exactly when the roll-back finished, and kept when undo is left
        // for a later start.
        EXPECT_EQ(fs::exists(scene.staging / "journal"), !c.rolled_back);
        if (c.rolled_back) {
            EXPECT_TRUE(scene.old_files_in_place());
            continue;
        }
        // The next start undoes what is left; the staging folder goes only then.
        EXPECT_FALSE(scene.old_files_in_place());
        // The later start reports the one staging folder it undid and removes it.
        auto report = recover_interrupted_swaps(scene.install);
        ASSERT_EQ(report.size(), 1u);
        EXPECT_NE(report[0].find("undone"), std::string::npos) << report[0];
        EXPECT_TRUE(scene.old_files_in_place());
        EXPECT_FALSE(fs::exists(scene.staging));
    }
    // With no fault the swap succeeds, all new files are in place and the journal is gone.
    SwapScene scene;
    ASSERT_TRUE(swap_in(scene.staging, scene.install));
    EXPECT_TRUE(scene.new_files_in_place());
    EXPECT_FALSE(fs::exists(scene.staging / "journal"));
}

// The process ends in the middle of the swap, or of its roll-back: a new start puts the old files back. A start
// whose roll-back fails again keeps everything for the one after.
TEST(Package, ASwapCutShortIsUndoneAtTheNextStart) {
    // Each case ends the process at one step of the swap; `also` makes the listed steps fail so
    // the roll-back itself is reached and cut short.
    struct Case {
        const char* name;
        std::string step;
        int nth;
        std::vector<std::string> also;
    } cases[] = {
        {"before the first rename", "rename", 1, {}},
        {"between two renames", "rename", 3, {}},
        {"after the last rename", "remove", 1, {}},
        {"in the roll-back", "restore", 1, {"rename"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        SwapScene scene;
        // The swap runs in a child, so _exit ends it at that step with no destructors run, and the
        // Scratch folders stay for the parent to inspect.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The crash: the process ends at that step, with nothing flushed or cleaned up.
            auto seen = std::make_shared<int>(0);
            swap_in(scene.staging, scene.install, [&](std::string_view s, const fs::path&) {
                for (auto& a : c.also)
                    if (s == a) return EIO;
                // Exit status 3 marks that the chosen step was reached; 0 means the swap ran past
                // it.
                if (s == c.step && ++*seen == c.nth) ::_exit(3);
                return 0;
            });
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The child must have died at the step, otherwise the checks below test nothing.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
        ASSERT_TRUE(fs::exists(scene.staging / "journal"));

        // A first start whose restore fails again reports at least two lines, the last one "not
        // undone yet", and keeps the journal.
        auto again = recover_interrupted_swaps(scene.install, failing("restore", 1));
        ASSERT_GE(again.size(), 2u);
        EXPECT_NE(again.back().find("not undone yet"), std::string::npos) << again.back();
        EXPECT_TRUE(fs::exists(scene.staging / "journal"));

        // The next start undoes the swap, puts the old files back and removes the staging folder.
        auto report = recover_interrupted_swaps(scene.install);
        ASSERT_EQ(report.size(), 1u);
        EXPECT_NE(report[0].find("undone"), std::string::npos) << report[0];
        EXPECT_TRUE(scene.old_files_in_place());
        EXPECT_FALSE(fs::exists(scene.staging));
        // A third start finds nothing left to do.
        EXPECT_TRUE(recover_interrupted_swaps(scene.install).empty());
    }
}

// A staging folder beside the install folder, as another user could plant one in a shared folder: its journal
// puts a script in the engine's place and deletes the program as a file that the swap added.
struct PlantedSwap {
    // Builds a staging folder whose journal would replace the engine with a script kept as backup
    // "0" and would delete the desktop as a file the swap added (backup null); the modes make
    // every part this user's own.
    PlantedSwap() {
        write_file(install / "varlo-desktop", "old desktop");
        write_file(install / "varlo", "old engine");
        write_file(victim, "victim");
        write_file(staging / "replaced" / "0", "#!/bin/sh\necho taken over\n");
        journal(R"([{"path":"varlo","backup":"0"},{"path":"varlo-desktop","backup":null}])");
        ::chmod(staging.c_str(), 0700);
        ::chmod((staging / "replaced").c_str(), 0700);
        ::chmod((staging / "replaced" / "0").c_str(), 0755);
    }
    // Rewrites the journal with the given file list; install_text, when given, stands in place of
    // the install folder's path.
    void journal(const std::string& files, const std::string& install_text = {}) {
        write_file(staging / "journal",
                   R"({"install":")" + (install_text.empty() ? install.string() : install_text) + R"(","files":)" + files +
                       R"(,"dirs":[]})");
        ::chmod((staging / "journal").c_str(), 0600);
    }
    // True when both install files and the victim outside the install folder keep their original
    // contents.
    bool untouched() const {
        return read_file(install / "varlo") == "old engine" && read_file(install / "varlo-desktop") == "old desktop" &&
               read_file(victim) == "victim";
    }
    // Moves `p` elsewhere and leaves a link to it in its place.
    void make_link(const fs::path& p) {
        fs::path moved = scratch.root() / ("moved-" + p.filename().string());
        fs::rename(p, moved);
        fs::create_symlink(moved, p);
    }
    Scratch scratch;
    fs::path install = scratch.root() / "app";
    fs::path staging = scratch.root() / ".app-update-Pl4nt3";
    fs::path victim = scratch.root() / "victim";
};

// Whether the group `gid` is this user's own private group (of the user's name, without further members).
bool this_users_own_group(gid_t gid) {
    // True only when gid is the user's primary group, the group has the user's name and it lists
    // no members.
    const passwd* pw = ::getpwuid(::geteuid());
    const group* gr = ::getgrgid(gid);
    return pw && gr && pw->pw_gid == gid && std::string(pw->pw_name) == gr->gr_name && (!gr->gr_mem || !gr->gr_mem[0]);
}

struct PlantedCase {
    const char* name;
    std::function<void(PlantedSwap&)> spoil;
    const char* why;   // in the report's one line
};

// Recovery must answer with a single line naming the staging folder and the reason, change no
// file, and keep the staging folder, checked with symlink_status so that a planted link also
// counts.
void expect_left_alone(const PlantedCase& c) {
    SCOPED_TRACE(c.name);
    PlantedSwap p;
    c.spoil(p);
    auto report = recover_interrupted_swaps(p.install);
    ASSERT_EQ(report.size(), 1u) << (report.empty() ? "" : report[0]);
    EXPECT_NE(report[0].find("the folder " + p.staging.string() + " is left alone: "), std::string::npos) << report[0];
    EXPECT_NE(report[0].find(c.why), std::string::npos) << report[0];
    EXPECT_TRUE(p.untouched()) << read_file(p.install / "varlo");
    EXPECT_TRUE(fs::exists(fs::symlink_status(p.staging)));
}

// The unchanged plant is followed, script and all, which shows that ownership, modes and paths are
// what recovery judges, not what the files contain.
TEST(Package, RecoveryUsesOnlyWhatThisUserMadeAndKeepsToItsFolders) {
    {
        // This user's own private folder is what a crash leaves: its journal is followed.
        PlantedSwap p;
        auto report = recover_interrupted_swaps(p.install);
        ASSERT_EQ(report.size(), 1u);
        EXPECT_NE(report[0].find("undone"), std::string::npos) << report[0];
        EXPECT_EQ(read_file(p.install / "varlo"), "#!/bin/sh\necho taken over\n");
        EXPECT_FALSE(fs::exists(p.install / "varlo-desktop"));
    }
    // Makes a case step that sets `mode` on a path inside the staging folder.
    auto chmod = [](const char* rel, mode_t mode) {
        return [=](PlantedSwap& p) { ::chmod((p.staging / rel).c_str(), mode); };
    };
    // Each case spoils one detail of the plant: a mode others may write to, a link in place of a
    // part, or a journal path that leaves the install or staging folder or names another install
    // folder.
    const PlantedCase cases[] = {
        {"a folder that others may write to", chmod(".", 01777), "not this user's own (owner "},
        {"a journal that others may write to", chmod("journal", 0666), "its swap journal is not a file of this user's own"},
        {"a folder of old files that others may write to", chmod("replaced", 0777), "its folder of old files is not"},
        {"a kept file that others may write to", chmod("replaced/0", 0777), "the old varlo is not a file of this user's own"},
        {"the folder is a link", [](PlantedSwap& p) { p.make_link(p.staging); }, "it is not a folder"},
        {"the journal is a link", [](PlantedSwap& p) { p.make_link(p.staging / "journal"); }, "its swap journal is a link"},
        {"the folder of old files is a link", [](PlantedSwap& p) { p.make_link(p.staging / "replaced"); },
         "cannot open its folder of old files"},
        {"a kept file that is a link out",
         [](PlantedSwap& p) {
             fs::remove(p.staging / "replaced" / "0");
             fs::create_symlink(p.victim, p.staging / "replaced" / "0");
         },
         "the old varlo is a link that leaves the install folder"},
        {"a path out of the install folder", [](PlantedSwap& p) { p.journal(R"([{"path":"../victim","backup":null}])"); },
         "outside the install folder: ../victim"},
        {"an absolute path", [](PlantedSwap& p) { p.journal(R"([{"path":")" + p.victim.string() + R"(","backup":"0"}])"); },
         "outside the install folder: /"},
        {"a kept file out of the staging folder",
         [](PlantedSwap& p) { p.journal(R"([{"path":"varlo","backup":"../../victim"}])"); },
         "outside the staging folder: ../../victim"},
        {"another install folder", [](PlantedSwap& p) { p.journal("[]", p.scratch.root().string()); }, "names another folder"},
    };
    for (auto& c : cases) expect_left_alone(c);

    // Where every user has a group of their own, the umask lets that group write: still this user's alone.
    if (this_users_own_group(::getegid())) {
        PlantedSwap p;
        ::chmod(p.staging.c_str(), 0770);
        ::chmod((p.staging / "replaced" / "0").c_str(), 0775);
        auto report = recover_interrupted_swaps(p.install);
        ASSERT_EQ(report.size(), 1u);
        EXPECT_NE(report[0].find("undone"), std::string::npos) << report[0];
    }

    // A link inside the install folder does not lead an undo out of it.
    PlantedSwap p;
    fs::create_directories(p.scratch.root() / "outside");
    fs::rename(p.victim, p.scratch.root() / "outside" / "victim");
    fs::create_symlink(p.scratch.root() / "outside", p.install / "sub");
    p.journal(R"([{"path":"sub/victim","backup":null}])");
    auto report = recover_interrupted_swaps(p.install);
    ASSERT_FALSE(report.empty());
    EXPECT_NE(report.back().find("not undone yet"), std::string::npos) << report.back();
    EXPECT_EQ(read_file(p.scratch.root() / "outside" / "victim"), "victim");
}

// The planted folder and its contents as another user leaves them; only root can make such files here.
TEST(Package, RecoveryLeavesAnotherUsersFilesAlone) {
    // Changing the owner to another user needs root, so the test is skipped for anyone else.
    if (::geteuid() != 0) GTEST_SKIP() << "files of another user can only be made by root";
    // Gives a part of the staging folder to user and group 65534; lchown changes a link itself,
    // not its target.
    auto give = [](const char* rel) {
        return [=](PlantedSwap& p) { ASSERT_EQ(::lchown((p.staging / rel).c_str(), 65534, 65534), 0); };
    };
    const PlantedCase cases[] = {
        {"another user's folder", give("."), "it is not this user's own (owner 65534, mode 0700)"},
        {"a folder that a group of other users may write to",
         [](PlantedSwap& p) {
             // An owner of -1 leaves the owner as it is and changes only the group.
             ASSERT_EQ(::chown(p.staging.c_str(), static_cast<uid_t>(-1), 65534), 0);
             ::chmod(p.staging.c_str(), 0770);
         },
         "it is not this user's own (owner 0, mode 0770)"},
        {"another user's journal", give("journal"), "its swap journal is not a file of this user's own (owner 65534"},
        {"another user's folder of old files", give("replaced"), "its folder of old files is not this user's own (owner 65534"},
        {"another user's kept file", give("replaced/0"), "the old varlo is not a file of this user's own (owner 65534"},
        {"another user's link as a kept file",
         [](PlantedSwap& p) {
             fs::remove(p.staging / "replaced" / "0");
             fs::create_symlink("varlo-desktop", p.staging / "replaced" / "0");
             ASSERT_EQ(::lchown((p.staging / "replaced" / "0").c_str(), 65534, 65534), 0);
         },
         "the old varlo is not a file of this user's own (owner 65534"},
    };
    for (auto& c : cases) expect_left_alone(c);
}

// A staging folder that a live updater holds is left alone; one that nobody holds and that has no journal (a
// download cut short) is removed.
TEST(Package, StartUpLeavesALiveStagingFolderAlone) {
    // One staging folder is held by a live StagingFolder and one is left over from a download with
    // no journal.
    Scratch scratch;
    fs::path install = scratch.root() / "app";
    fs::create_directories(install);
    auto live = StagingFolder::create_beside(install);
    ASSERT_TRUE(live) << live.error();
    write_file(live->path() / "package", "half a download");
    fs::path stale = scratch.root() / ".app-update-Zz99Yy";
    write_file(stale / "package", "half a download");
    // Neither is reported: the live folder keeps its partial download and the stale one is removed
    // without a word.
    EXPECT_TRUE(recover_interrupted_swaps(install).empty());
    EXPECT_TRUE(fs::exists(live->path() / "package"));
    EXPECT_FALSE(fs::exists(stale));
}

// The staging folder is created beside the install folder and removed with all its contents when
// the StagingFolder is destroyed at the end of the inner block.
TEST(Package, StagingFolderLiesBesideTheInstallFolderAndGoesAway) {
    Scratch scratch;
    fs::path install = scratch.root() / "app";
    fs::create_directories(install);
    fs::path staged;
    {
        auto s = StagingFolder::create_beside(install);
        ASSERT_TRUE(s) << s.error();
        staged = s->path();
        EXPECT_EQ(staged.parent_path(), scratch.root());
        write_file(staged / "x/y", "z");
    }
    EXPECT_FALSE(fs::exists(staged));
}

}  // namespace
}  // namespace shell::plugins::updater
