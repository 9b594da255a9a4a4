// The command line: extensions, the branch each path takes, the order and number of lines, the exit status,
// and the built program run as a child.
#include "fixtures.hpp"
#include "ocr/dispatch.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

using namespace ocr;
using namespace ocr::testing;
using namespace std::chrono_literals;

namespace {

TEST(PathExtension, IsTheLowerCasedSuffixOfTheLastComponent) {
    struct Case {
        const char* path;
        const char* extension;
    } const cases[] = {
        {"photo.JPG", "jpg"},          {"scan.Tiff", "tiff"},      {"/a/b/report.final.PDF", "pdf"},
        {"archive.tar.gz", "gz"},      {"noext", ""},              {"dir.d/noext", ""},
        {"", ""},                      {"--help", ""},             {".hidden", ""},
        {"trailing.", ""},             {"folder.jpg/", "jpg"},     {"caf\u00c9.\u00c9PNG", "\u00e9png"},
        {"rel/../x.WebP", "webp"},     {"x.HEIC", "heic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(path_extension(c.path), c.extension);
    }
}

// Each test gets a scratch folder holding one real PNG and one real JPEG, three copies of a
// one-page PDF under differently cased extensions, a folder named like a picture, and one-byte
// files whose extensions the dispatch does not handle.
class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        const Bitmap picture = render_text({"text"}, 30, 200);
        ASSERT_TRUE(write_picture(picture, PictureFormat::png, scratch.file("a.png")));
        ASSERT_TRUE(write_picture(picture, PictureFormat::jpeg, scratch.file("b.JPG")));
        // A 50 by 50 page with no words: the text reported for it comes from the scripted engine,
        // not from the page.
        write_pdf(scratch.file("c.PDF"), {{50, 50, {}}});
        std::filesystem::copy(scratch.file("c.PDF"), scratch.file("d.Pdf"));
        std::filesystem::copy(scratch.file("c.PDF"), scratch.file("report.final.pdf"));
        // A folder with a picture's extension takes the picture branch and fails there as a load
        // error.
        std::filesystem::create_directory(scratch.dir() / "folder.jpg");
        for (const char* name : {"notes.TXT", "scan.tif", "anim.gif", "old.bmp", "photo.heif", "a.tar.gz", "noext"})
            std::ofstream(scratch.file(name)) << "x";
    }
    // Runs the dispatch in this process and parses its output one JSON object per line; the status
    // must match, zero unless a test says otherwise.
    std::vector<nlohmann::json> run(const std::vector<std::string>& paths, int expected_status = 0) {
        CapturedLines captured;
        EXPECT_EQ(run_ocr(paths, {engine, limit}, captured.output), expected_status);
        return parse_lines(captured.lines);
    }

    Scratch scratch;
    // The engine's scripted answer is a single line "recognised" at 0.8, and it counts the
    // recognitions it is asked for.
    std::shared_ptr<ScriptedRecognizer> engine =
        std::make_shared<ScriptedRecognizer>(std::vector{line("recognised", 0.8f)});
    // Ten seconds leaves the scripted answers far inside the limit, so no test here is cut short
    // unless it lowers this.
    std::chrono::steady_clock::duration limit = 10s;
};

// Even the usage line carries a path key, empty, and no path means the engine is never asked.
TEST_F(Dispatch, NoPathGivesTheUsageLineAndStatusOne) {
    const auto lines = run({}, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (nlohmann::json{{"path", ""}, {"error", "Usage: varlo-ocr <path1> [path2] ..."}}));
    EXPECT_EQ(engine->calls(), 0);
}

// All paths go through one run, in the table's order: the lowered extension alone picks the
// branch, a missing file with a handled extension gets its branch's load error, a missing file
// with any other extension is refused before it is opened, and "--help" is a path like any other.
TEST_F(Dispatch, EachPathTakesTheBranchOfItsExtension) {
    struct Case {
        std::string path;
        std::optional<std::string> error;  // none: a result line with text
    } const cases[] = {
        {scratch.file("a.png"), std::nullopt},
        {scratch.file("b.JPG"), std::nullopt},
        {scratch.file("c.PDF"), std::nullopt},
        {scratch.file("d.Pdf"), std::nullopt},
        {scratch.file("report.final.pdf"), std::nullopt},
        {scratch.file("notes.TXT"), "Unsupported file type: txt"},
        {scratch.file("noext"), "Unsupported file type: "},
        {scratch.file("scan.tif"), "Unsupported file type: tif"},
        {scratch.file("anim.gif"), "Unsupported file type: gif"},
        {scratch.file("old.bmp"), "Unsupported file type: bmp"},
        {scratch.file("photo.heif"), "Unsupported file type: heif"},
        {scratch.file("a.tar.gz"), "Unsupported file type: gz"},
        {scratch.file("missing.png"), "Could not load image"},
        {scratch.file("missing.pdf"), "Could not load PDF"},
        {scratch.file("missing.docx"), "Unsupported file type: docx"},
        {scratch.file("folder.jpg"), "Could not load image"},
        {"--help", "Unsupported file type: "},
        {"", "Unsupported file type: "},
    };
    std::vector<std::string> paths;
    for (const auto& c : cases) paths.push_back(c.path);
    const auto lines = run(paths);
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        EXPECT_EQ(lines[i]["path"], cases[i].path);
        if (cases[i].error) {
            // Key sets are compared whole, so an error line carries nothing beyond path and error,
            // and a result line nothing beyond path, text and confidence.
            EXPECT_EQ(keys_of(lines[i]), (std::set<std::string>{"path", "error"}));
            EXPECT_EQ(lines[i]["error"], *cases[i].error);
        } else {
            EXPECT_EQ(keys_of(lines[i]), (std::set<std::string>{"path", "text", "confidence"}));
            EXPECT_EQ(lines[i]["text"], "recognised");
        }
    }
    // Two pictures and three one-page PDF files were recognised; nothing else was opened for recognition.
    EXPECT_EQ(engine->calls(), 5);
}

// Nothing is remembered between paths: b given twice is recognised twice, and "x.txt" never
// reaches the engine, which makes three calls.
TEST_F(Dispatch, LinesFollowTheOrderOfThePathsAndRepeatsAreProcessedAgain) {
    const std::string a = scratch.file("a.png");
    const std::string b = scratch.file("b.JPG");
    const auto lines = run({b, a, b, "x.txt"});
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["path"], b);
    EXPECT_EQ(lines[1]["path"], a);
    EXPECT_EQ(lines[2]["path"], b);
    EXPECT_EQ(lines[3]["path"], "x.txt");
    EXPECT_EQ(engine->calls(), 3);
}

// An answer with no text leaves no empty text or confidence key; without metadata the line is the
// path alone.
TEST_F(Dispatch, APictureWithoutTextOrMetadataGetsThePathAlone) {
    engine = std::make_shared<ScriptedRecognizer>(std::vector{nothing()});
    const auto lines = run({scratch.file("a.png")});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(keys_of(lines[0]), (std::set<std::string>{"path"}));
}

// The time zone is fixed to UTC, so the date taken reads back with the same clock time and a Z.
TEST_F(Dispatch, ARecognitionPastTheLimitGivesWhatWasReadWithTheMetadata) {
    setenv("TZ", "UTC", 1);
    tzset();
    const std::string photo = scratch.file("photo.jpg");
    ASSERT_TRUE(write_picture(render_text({"slow"}), PictureFormat::jpeg, photo));
    // Degrees, minutes, seconds as fractions: 35 + 30/60 gives 35.5 north and 139 + 15/60 gives
    // 139.25 east, printed with six decimals.
    write_photo_metadata(photo, {"2024:01:02 03:04:05", "35/1 30/1 0/1", "N", "139/1 15/1 0/1", "E"});
    ScriptedRecognizer::Answer dense;
    dense.until_deadline = true;
    engine = std::make_shared<ScriptedRecognizer>(std::vector{dense, line("in time", 0.9f)});
    // The first answer runs until the 50 ms deadline and, as expected here, leaves no text, so
    // that line has only the path and metadata; the next path still gets its own answer in time.
    limit = 50ms;
    const auto lines = run({photo, scratch.file("a.png")});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (nlohmann::json{{"path", photo},
                                        {"exif", {{"date_taken", "2024-01-02T03:04:05Z"},
                                                  {"gps", "35.500000,139.250000"}}}}));
    EXPECT_EQ(lines[1]["text"], "in time");
}

// The readiness callback comes at most once, at the first path whose extension is a picture's or a
// PDF's, whether or not that file exists, and it receives that path with all that follow it.
TEST_F(Dispatch, TheRunIsReadiedForRecognitionOnceAtItsFirstPictureOrPdf) {
    struct Case {
        std::vector<std::string> paths;
        std::optional<std::vector<std::string>> remaining;  // none: never readied
    } const cases[] = {
        {{}, std::nullopt},
        {{"x.txt", "notes", "--help"}, std::nullopt},
        {{"x.txt", "missing.png", "b.pdf", "c.jpg"}, std::vector<std::string>{"missing.png", "b.pdf", "c.jpg"}},
        {{"a.PDF", "x.txt"}, std::vector<std::string>{"a.PDF", "x.txt"}},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<std::string>> calls;
        CapturedLines captured;
        run_ocr(c.paths, {engine, limit}, captured.output, [&](std::span<const std::string> remaining) {
            calls.emplace_back(remaining.begin(), remaining.end());
        });
        // An empty list still gives one line, the usage line; otherwise one line per path.
        EXPECT_EQ(captured.lines.size(), std::max<std::size_t>(1, c.paths.size()));
        if (c.remaining) {
            EXPECT_EQ(calls, std::vector<std::vector<std::string>>{*c.remaining});
        } else {
            EXPECT_TRUE(calls.empty());
        }
    }
}

// These tests start the built program as a separate process and look at its output, status and
// resources.
class Program : public ::testing::Test {
protected:
    Scratch scratch;
};

// The exact bytes: compact JSON with the path first, one newline at the end, and nothing on
// standard error.
TEST_F(Program, WithoutPathsPrintsUsageAndExitsWithOne) {
    const ChildRun run = run_program(scratch, {});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "{\"path\":\"\",\"error\":\"Usage: varlo-ocr <path1> [path2] ...\"}\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(Program, PrintsOneLinePerPathInOrderAndNothingOnStandardError) {
    ASSERT_TRUE(write_picture(render_text({"Meeting at noon"}), PictureFormat::png, scratch.file("note.png")));
    write_pdf(scratch.file("doc.pdf"), {{400, 300, {"Page one words"}}, {400, 300, {"Page two words"}}});
    std::ofstream(scratch.file("fake.pdf")) << "no document";
    std::ofstream(scratch.file("fake.png")) << "no picture";
    // Relative paths, taken from the child's current folder, and reported as given.
    const ChildRun run = run_program(scratch, {"doc.pdf", "note.png", "fake.pdf", "fake.png", "list.csv"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const auto lines = parse_stream(run.out);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0]["path"], "doc.pdf");
    const std::string pdf_text = lines[0].value("text", "");
    EXPECT_NE(pdf_text.find("Page one"), std::string::npos) << pdf_text;
    // A PDF's pages are read in order, so page one's words come before page two's in its text.
    EXPECT_LT(pdf_text.find("one"), pdf_text.find("two")) << pdf_text;
    EXPECT_EQ(lines[1]["path"], "note.png");
    EXPECT_NE(lines[1].value("text", "").find("Meeting at noon"), std::string::npos);
    const double confidence = lines[1].value("confidence", -1.0);
    // The confidence averages only lines kept at or above the minimum line confidence, so it stays
    // between 0.3 and 1.
    EXPECT_GE(confidence, 0.3);
    EXPECT_LE(confidence, 1.0);
    EXPECT_EQ(lines[2], (nlohmann::json{{"path", "fake.pdf"}, {"error", "Could not load PDF"}}));
    EXPECT_EQ(lines[3], (nlohmann::json{{"path", "fake.png"}, {"error", "Could not load image"}}));
    EXPECT_EQ(lines[4], (nlohmann::json{{"path", "list.csv"}, {"error", "Unsupported file type: csv"}}));
}

// Failing paths still end with status zero; only a run with no path at all ends with one.
TEST_F(Program, EveryPathFailingStillExitsWithZeroAndStaysSilentOnStandardError) {
    // A JPEG cut short makes the decoder underneath complain on its own; none of that may reach standard error.
    ASSERT_TRUE(write_picture(render_text({"cut short"}), PictureFormat::jpeg, scratch.file("whole.jpg")));
    std::filesystem::copy(scratch.file("whole.jpg"), scratch.file("cut.jpg"));
    // The JPEG is cut to a third of its length, so its data ends partway through.
    std::filesystem::resize_file(scratch.file("cut.jpg"), std::filesystem::file_size(scratch.file("cut.jpg")) / 3);
    const ChildRun run = run_program(scratch, {"missing.png", "cut.jpg", "--help", ""});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const auto lines = parse_stream(run.out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1]["path"], "cut.jpg");
}

// The encrypted PDF needs a password that is never offered, so it gets the load error; the FIFO is
// refused as no regular file instead of waiting for a writer; the 11600 pt page adds no text, and
// the small page's words still come.
TEST_F(Program, NoBadFileEndsOrStallsTheRun) {
    ASSERT_TRUE(write_picture(render_text({"Good picture"}), PictureFormat::png, scratch.file("good.png")));
    ASSERT_TRUE(write_picture(render_text({"Good photo"}), PictureFormat::jpeg, scratch.file("good.jpg")));
    write_pdf(scratch.file("plain.pdf"), {{420, 200, {"Locked words"}}});
    ASSERT_TRUE(encrypt_pdf(scratch.file("plain.pdf"), scratch.file("locked.pdf"), "secret", "owner"));
    ASSERT_EQ(mkfifo(scratch.file("fifo.pdf").c_str(), 0600), 0);
    write_pdf(scratch.file("giant.pdf"), {{420, 200, {"Small page words"}}, {11600, 11600, {}}});

    const ChildRun run = run_program(scratch, {"good.png", "locked.pdf", "fifo.pdf", "giant.pdf", "good.jpg"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const auto lines = parse_stream(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out;
    EXPECT_EQ(lines[0]["path"], "good.png");
    EXPECT_NE(lines[0].value("text", "").find("Good picture"), std::string::npos) << lines[0].dump();
    EXPECT_EQ(lines[1], (nlohmann::json{{"path", "locked.pdf"}, {"error", "Could not load PDF"}}));
    EXPECT_EQ(lines[2], (nlohmann::json{{"path", "fifo.pdf"}, {"error", "Could not load PDF"}}));
    EXPECT_EQ(lines[3]["path"], "giant.pdf");
    EXPECT_EQ(lines[3].value("text", ""), "Small page words") << lines[3].dump();
    EXPECT_EQ(lines[4]["path"], "good.jpg");
    EXPECT_NE(lines[4].value("text", "").find("Good photo"), std::string::npos) << lines[4].dump();
}

// What the issue of hostile files looked like: a few kilobytes that asked for gigabytes, or for drawing that
// never ends. Each gets its line, the run stays within bounded memory, and the files after them still come.
TEST_F(Program, HostileFilesGetTheirLinesInBoundedMemory) {
    // Three pages of 10000 pt: 1.6 GB a page at twice their size.
    write_pdf(scratch.file("giant-pages.pdf"), std::vector<PdfPageFixture>(3, PdfPageFixture{10000, 10000, {}}));
    // 20000 x 20000 pixels in a file of a few hundred kilobytes.
    write_large_picture(scratch.file("huge.png"), PictureFormat::png, 20000, 20000, "Huge picture words", 400);
    // Forms within forms: 2^40 strokes, then a page of words.
    write_nested_forms_pdf(scratch.file("nested-only.pdf"), 40);
    write_pdf(scratch.file("words.pdf"), {{420, 200, {"After the nested page"}}});
    // The joined file puts the page of endlessly nested forms before a page of plain words, so the
    // words show that the run went past it.
    ASSERT_TRUE(join_pdfs({scratch.file("nested-only.pdf"), scratch.file("words.pdf")}, scratch.file("nested.pdf")));
    ASSERT_TRUE(write_picture(render_text({"Last good picture"}), PictureFormat::png, scratch.file("good.png")));

    // The child runs on its own while finish_program waits at most five minutes before it kills
    // it.
    const StartedChild child = start_program(scratch, {"giant-pages.pdf", "huge.png", "nested.pdf", "good.png"});
    ASSERT_GT(child.pid, 0);
    const FinishedChild finished = finish_program(child, 300s);
    ASSERT_FALSE(finished.killed) << "no end after five minutes: " << finished.out;
    EXPECT_EQ(finished.usage.status, 0);
    // Peak resident memory must stay under 2^30 bytes, about 1 GiB, well below the 1.6 GB one
    // giant page would need.
    EXPECT_LT(finished.usage.peak_rss_bytes, 1L << 30) << "peak resident memory";
    const auto lines = parse_stream(finished.out);
    ASSERT_EQ(lines.size(), 4u) << finished.out;
    // None of the three giant pages gives text, so the line is the path alone, with no error.
    EXPECT_EQ(lines[0], (nlohmann::json{{"path", "giant-pages.pdf"}}));
    EXPECT_EQ(lines[1]["path"], "huge.png");
    EXPECT_NE(lines[1].value("text", "").find("Huge picture words"), std::string::npos) << lines[1].dump();
    EXPECT_EQ(lines[2]["path"], "nested.pdf");
    EXPECT_EQ(lines[2].value("text", ""), "After the nested page") << lines[2].dump();
    EXPECT_NE(lines[3].value("text", "").find("Last good picture"), std::string::npos) << lines[3].dump();
}

// The engine's thread limit needs a new start of the program; it comes only when a path may be recognised, goes
// on from that path, and a limit of the caller's is kept as it is.
TEST_F(Program, TheThreadLimitIsSetByARestartAtTheFirstPictureAndTheCallersIsKept) {
    // Eight letter-sized pages keep the child busy long enough to be looked at while it still
    // runs.
    ASSERT_TRUE(write_picture(render_text({"First picture"}), PictureFormat::png, scratch.file("first.png")));
    write_pdf(scratch.file("long.pdf"), std::vector<PdfPageFixture>(8, PdfPageFixture{612, 792, {"More words"}}));
    struct Case {
        std::optional<std::string> limit;  // OMP_THREAD_LIMIT as the program is started
        std::vector<std::string> args;
        std::size_t lines;                 // lines read before the child is looked at
        std::vector<std::string> command;  // its arguments then, after its name
        std::string limit_then;
    } const cases[] = {
        {std::nullopt, {"x.txt", "first.png", "long.pdf", "long.pdf"}, 2, {"first.png", "long.pdf", "long.pdf"}, "1"},
        {"3", {"first.png", "long.pdf", "long.pdf"}, 1, {"first.png", "long.pdf", "long.pdf"}, "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit.value_or("unset"));
        std::vector<std::string> add;
        if (c.limit) add.push_back("OMP_THREAD_LIMIT=" + *c.limit);
        // The test's own OMP_THREAD_LIMIT, if any, is left out of the environment the child gets,
        // so only the case's value counts.
        const StartedChild child = start_program(scratch, c.args, environment_with({"OMP_THREAD_LIMIT"}, add));
        ASSERT_GT(child.pid, 0);
        const std::string out = read_lines(child.out, c.lines);
        // The child's arguments and environment are read from /proc while it is still alive,
        // before it is killed.
        const auto command = proc_entries(child.pid, "cmdline");
        const auto environment = proc_entries(child.pid, "environ");
        ::kill(child.pid, SIGKILL);
        int status = 0;
        waitpid(child.pid, &status, 0);
        ::close(child.out);
        ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), static_cast<long>(c.lines)) << out;
        ASSERT_FALSE(command.empty());
        EXPECT_EQ(std::vector<std::string>(command.begin() + 1, command.end()), c.command);
        EXPECT_NE(std::find(environment.begin(), environment.end(), "OMP_THREAD_LIMIT=" + c.limit_then),
                  environment.end());
    }
}

// The child must write each line as soon as its path is done, not hold lines until the end.
TEST_F(Program, EachLineIsOutAsSoonAsItsPathIsDone) {
    ASSERT_TRUE(write_picture(render_text({"First of many"}), PictureFormat::png, scratch.file("first.png")));
    write_pdf(scratch.file("long.pdf"), std::vector<PdfPageFixture>(8, PdfPageFixture{612, 792, {"More words"}}));
    std::vector<std::string> args{"first.png"};
    for (int i = 0; i < 10; ++i) args.emplace_back("long.pdf");
    const StartedChild child = start_program(scratch, args);
    ASSERT_GT(child.pid, 0);

    // The first line comes alone, while the child still works on the PDF files; lines kept in the child's
    // buffer would all come together when it ends.
    std::string out;
    char chunk[4096];
    // Reads only until the first newline; whatever else arrived in the same reads stays in the
    // text and fails the test below.
    while (out.find('\n') == std::string::npos) {
        const ssize_t n = ::read(child.out, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    int status = 0;
    // With WNOHANG a result of zero means the child has not ended yet, checked before it is
    // killed.
    const bool still_running = waitpid(child.pid, &status, WNOHANG) == 0;
    ::kill(child.pid, SIGKILL);
    waitpid(child.pid, &status, 0);
    ::close(child.out);
    const std::size_t end = out.find('\n');
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(end + 1, out.size()) << "the first line came with the later ones: " << out;
    EXPECT_TRUE(still_running) << "the first line came only when the run ended";
    const auto first = nlohmann::json::parse(out.substr(0, end));
    EXPECT_EQ(first["path"], "first.png");
    EXPECT_NE(first.value("text", "").find("First of many"), std::string::npos) << first.dump();
}

}  // namespace
