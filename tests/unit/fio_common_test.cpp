// fio_common_test - fatal errors, checked calls, pacing, opening sources and destinations, dictionaries, out-dir names.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "fileio/fio_common.h"
#include "fio_test_support.h"
#include "vorn.h"

using fiotest::Capture;
using fiotest::ScratchDir;
using fiotest::readFile;
using fiotest::writeFile;

namespace {

// Puts the display level back after a test changes it.
struct LevelGuard {
    // Both settings are read at construction, so the guard must be created before the test changes
    // either of them.
    int saved = g_fioDisplayLevel;
    bool savedNoProgress = g_fioNoProgress;
    // Runs on early exits too, such as a failed ASSERT, so a changed level does not leak into
    // later tests.
    ~LevelGuard()
    {
        g_fioDisplayLevel = saved;
        g_fioNoProgress = savedNoProgress;
    }
};

// Makes stdin read the given text (a fresh stream, nothing buffered from before).
void answerWith(const ScratchDir& dir, const std::string& text)
{
    writeFile(dir / "answer", text);
    // Reopening also clears an end-of-file state left by the previous answer. A failed ASSERT
    // returns from this helper only, not from the calling test.
    ASSERT_NE(std::freopen((dir / "answer").c_str(), "r", stdin), nullptr);
}

}  // namespace

// ------------------------------------------------------------------ fatal errors

TEST(FioFatal, MessageLayoutByLevel)
{
    // Level 0 silences the text but the process still exits with the given code. From level 1 the
    // message is shown, and at level 5 the source line precedes it, matched by pattern because it
    // moves with edits.
    struct Case {
        int level;
        const char* expected;  // regular expression over standard error
    } const cases[] = {
        {0, "^$"},
        {1, "^vorn: error 34 : no room for 7 bytes \n$"},
        {4, "^vorn: error 34 : no room for 7 bytes \n$"},
        {5, "^vorn: Error defined at programs/fileio, line [0-9]+ : \nerror 34 : no room for 7 bytes \n$"},
    };
    for (const Case& c : cases) {
        // The statement runs in a child process, so the level set inside it does not reach this
        // process and needs no guard.
        EXPECT_EXIT(
            {
                g_fioDisplayLevel = c.level;
                FIO_fatal(34, "no room for %d bytes", 7);
            },
            testing::ExitedWithCode(34), c.expected)
            << "level " << c.level;
    }
}

TEST(FioCheckCall, ErrorResultIsFatal11WithLibraryMessage)
{
    LevelGuard guard;
    FIO_checkCall(0, "never shown");
    // 131072 lies far below the error range at the top of size_t, so the call simply returns.
    FIO_checkCall(131072, "never shown");  // sizes pass through

    // The exit code is 11 whichever library error came in; the library's number only selects the
    // text. At level 2 the text of the call is not printed.
    EXPECT_EXIT(
        {
            g_fioDisplayLevel = 2;
            FIO_checkCall(size_t(0) - errCorruptData, "VORN_decodeStream(ress.dctx, &out, &in)");
        },
        testing::ExitedWithCode(11), "^vorn: error 11 : Corrupted block detected \n$");
    // The macro passes on the source text of its argument, which level 5 prints as a line of its
    // own before the error.
    EXPECT_EXIT(
        {
            g_fioDisplayLevel = 5;
            FIO_CHECK(size_t(0) - 1);
        },
        testing::ExitedWithCode(11),
        "^size_t\\(0\\) - 1 \nvorn: Error defined at programs/fileio, line [0-9]+ : \nerror 11 : Error \\(generic\\) \n$");
}

// ---------------------------------------------------------------- progress pacing

TEST(FioProgress, PacedOnProcessorTimeAndSilencedByNoProgress)
{
    LevelGuard guard;
    g_fioNoProgress = false;
    // Restarts the interval, so the question that follows at once must be answered with no.
    FIO_progressDone();
    EXPECT_FALSE(FIO_progressDue()) << "due right after a refresh";

    // Burn a little more than 166667 us of processor time (sleeping would not count).
    const std::clock_t start = std::clock();
    // The volatile counter keeps the compiler from removing the loop, which has to consume real
    // processor time.
    volatile unsigned long sink = 0;
    while ((double)(std::clock() - start) < 0.18 * CLOCKS_PER_SEC) sink = sink + 1;
    EXPECT_TRUE(FIO_progressDue());

    // The interval has still elapsed, since no FIO_progressDone came in between. The refusal can
    // therefore only come from the flag.
    g_fioNoProgress = true;
    EXPECT_FALSE(FIO_progressDue());
}

// ----------------------------------------------------------------- opening sources

TEST(FioOpenSource, RefusesWhatIsNotAFileOrPipe)
{
    LevelGuard guard;
    g_fioDisplayLevel = 2;
    ScratchDir dir;
    writeFile(dir / "plain", "abc");
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);

    // A device is refused with the same words as a directory, while a missing name reports the
    // system's reason. In each refusal the result is null and the program goes on.
    struct Case {
        std::string name;
        bool opens;
        std::string message;
    } const cases[] = {
        {dir / "plain", true, ""},
        {dir / "missing", false, "vorn: can't stat " + (dir / "missing") + " : No such file or directory -- ignored \n"},
        {dir / "sub", false, "vorn: " + (dir / "sub") + " is not a regular file -- ignored \n"},
        {"/dev/null", false, "vorn: /dev/null is not a regular file -- ignored \n"},
    };
    for (const Case& c : cases) {
        // A capture per row keeps one row's message out of the next comparison.
        Capture err(2);
        FILE* f = FIO_openSource(c.name.c_str());
        EXPECT_EQ(f != nullptr, c.opens) << c.name;
        if (f) std::fclose(f);
        EXPECT_EQ(err.text(), c.message) << c.name;
    }
}

TEST(FioOpenSource, AcceptsNamedPipe)
{
    ScratchDir dir;
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Hold a writer open so that opening for reading does not wait.
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    // Two bytes wait in the pipe before it is opened as a source. The read below asks for exactly
    // these two, because end of file would not arrive while the writer stays open.
    ASSERT_EQ(write(writer, "xy", 2), 2);
    FILE* f = FIO_openSource(fifo.c_str());
    ASSERT_NE(f, nullptr);
    char buf[2];
    EXPECT_EQ(std::fread(buf, 1, 2, f), 2u);
    std::fclose(f);
    close(writer);
}

// ------------------------------------------------------------ opening destinations

TEST(FioOpenDestination, TestModeAndStandardOutput)
{
    LevelGuard guard;
    g_fioDisplayLevel = 4;
    ScratchDir dir;
    FIO_Preferences prefs;

    prefs.testMode = 1;
    {
        Capture err(2);
        // Null does not mean failure here: in test mode nothing is opened, no message appears and
        // no file is created.
        EXPECT_EQ(FIO_openDestination(&prefs, nullptr, (dir / "x").c_str()), nullptr);
        EXPECT_EQ(err.text(), "");
    }
    EXPECT_FALSE(fiotest::exists(dir / "x"));

    prefs.testMode = 0;
    {
        Capture err(2);
        EXPECT_EQ(FIO_openDestination(&prefs, "src", stdoutMarker), stdout);
        EXPECT_EQ(err.text(), "Using stdout for output \n"
                              "Sparse File Support is automatically disabled on stdout ; try --sparse \n");
    }
    // The call writes into the caller's preferences. Automatic sparse mode is switched off for
    // standard output, and that stays in force for later uses of the same object.
    EXPECT_EQ(prefs.sparseMode, 0);

    prefs.sparseMode = 2;  // forced sparse stays forced
    g_fioDisplayLevel = 2;
    EXPECT_EQ(FIO_openDestination(&prefs, "src", stdoutMarker), stdout);
    EXPECT_EQ(prefs.sparseMode, 2);
}

TEST(FioOpenDestination, RefusesToOverwriteItsSource)
{
    LevelGuard guard;
    g_fioDisplayLevel = 2;
    ScratchDir dir;
    writeFile(dir / "a", "precious");
    ASSERT_EQ(link((dir / "a").c_str(), (dir / "b").c_str()), 0);  // same inode, other name
    FIO_Preferences prefs;
    // With overwriting allowed, the refusal can only come from the comparison of source and
    // destination, not from the check for an existing file.
    prefs.overwrite = 1;
    Capture err(2);
    EXPECT_EQ(FIO_openDestination(&prefs, (dir / "a").c_str(), (dir / "b").c_str()), nullptr);
    EXPECT_EQ(err.text(), "vorn: Refusing to open an output file which will overwrite the input file \n");
    // The content shows that the refusal came before any truncation.
    EXPECT_EQ(readFile(dir / "a"), "precious");
}

TEST(FioOpenDestination, ExistingFileWithoutPromptIsKeptAtEveryLowLevel)
{
    LevelGuard guard;
    ScratchDir dir;
    const std::string dst = dir / "out";
    // Below level 2 no question is asked and the answer is taken as no. The notice appears even at
    // level 0, where fatal errors are silent.
    for (int level : {1, 0}) {
        writeFile(dst, "old");
        g_fioDisplayLevel = level;
        FIO_Preferences prefs;
        Capture err(2);
        EXPECT_EQ(FIO_openDestination(&prefs, nullptr, dst.c_str()), nullptr);
        EXPECT_EQ(err.text(), "vorn: " + dst + " already exists; not overwritten  \n") << "level " << level;
        EXPECT_EQ(readFile(dst), "old");
    }
}

TEST(FioOpenDestination, PromptAnswers)
{
    LevelGuard guard;
    g_fioDisplayLevel = 2;
    ScratchDir dir;
    const std::string dst = dir / "out";
    // An accepted answer consumes its whole line, so NEXT begins at 'N'. A refused one consumes a
    // single character: "n\n" leaves the newline, "\n" leaves nothing, and " y\n" is refused for
    // its leading space and leaves 'y'.
    struct Case {
        const char* answer;
        bool accepted;
        int nextChar;  // what stdin yields after the prompt read its answer
    } const cases[] = {
        {"y\n", true, EOF},
        {"Yes, replace it\nNEXT", true, 'N'},  // only the first character counts; the line is consumed
        {"yes", true, EOF},
        {"n\n", false, '\n'},
        {"\n", false, EOF},
        {"", false, EOF},
        {" y\n", false, 'y'},
    };
    for (const Case& c : cases) {
        writeFile(dst, "old");
        // Standard input must be replaced before the call, which reads the answer at once.
        answerWith(dir, c.answer);
        FIO_Preferences prefs;
        Capture err(2);
        FILE* f = FIO_openDestination(&prefs, nullptr, dst.c_str());
        const std::string prompt = "vorn: " + dst + " already exists; overwrite (y/N) ? ";
        EXPECT_EQ(f != nullptr, c.accepted) << c.answer;
        if (f) {
            std::fputs("new", f);
            std::fclose(f);
            EXPECT_EQ(readFile(dst), "new");
            EXPECT_EQ(err.text(), prompt);
        } else {
            EXPECT_EQ(readFile(dst), "old");
            EXPECT_EQ(err.text(), prompt + "    not overwritten  \n");
        }
        // Reads what the prompt left behind. This has to happen before the next row replaces
        // stdin.
        EXPECT_EQ(std::getchar(), c.nextChar) << c.answer;
    }
    // Detaches stdin from the scratch file, so later tests find an empty input instead of
    // leftovers.
    std::freopen("/dev/null", "r", stdin);
}

// The prompt reads its answer from stdin; when stdin is the data, it must not be asked, and
// not one byte of stdin may be taken.
TEST(FioOpenDestination, StandardInputAsSourceRefusesWithoutAsking)
{
    LevelGuard guard;
    g_fioDisplayLevel = 2;
    ScratchDir dir;
    const std::string dst = dir / "out";
    // Standard input can be the data in two ways: as the named source, or, when one output serves
    // a list, through the separate flag because no single source name is given.
    struct Case {
        const char* srcFileName;
        bool stdinIsSource;
    } const cases[] = {
        {stdinMarker, false},  // one source, standard input
        {nullptr, true},       // the shared output of a list that reads standard input
    };
    for (const Case& c : cases) {
        writeFile(dst, "old");
        // The data begins with 'y' on purpose: if it were read as an answer, the file would be
        // replaced and the checks below would fail.
        answerWith(dir, "y data\n");
        FIO_Preferences prefs;
        Capture err(2);
        EXPECT_EQ(FIO_openDestination(&prefs, c.srcFileName, dst.c_str(), c.stdinIsSource), nullptr);
        // The level is 2, at which a question would normally be asked, yet only the plain refusal
        // appears.
        EXPECT_EQ(err.text(), "vorn: " + dst + " already exists; not overwritten  \n");
        EXPECT_EQ(readFile(dst), "old");
        EXPECT_EQ(std::getchar(), 'y') << "the data's first byte was taken as an answer";

        prefs.overwrite = 1;  // -f still replaces it
        FILE* f = FIO_openDestination(&prefs, c.srcFileName, dst.c_str(), c.stdinIsSource);
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        // Opening alone already emptied the old file, as nothing was written to it.
        EXPECT_EQ(readFile(dst), "");
    }
    std::freopen("/dev/null", "r", stdin);
}

TEST(FioOpenDestination, AutomaticSparseModeOffForDestinationsThatCannotSeek)
{
    ScratchDir dir;
    // Only the automatic value 1 is adjusted, and only for a device. The values 2 and 0 come back
    // unchanged.
    struct Case {
        std::string name;
        int32_t sparseBefore, sparseAfter;
    } const cases[] = {
        {dir / "file", 1, 1},
        {"/dev/null", 1, 0},  // a device: written plainly
        {"/dev/null", 2, 2},  // --sparse is kept, whatever the destination
        {"/dev/null", 0, 0},
    };
    for (const Case& c : cases) {
        // Fresh preferences for each row, because the call may change sparseMode and would carry
        // it into the next row.
        FIO_Preferences prefs;
        prefs.sparseMode = c.sparseBefore;
        FILE* f = FIO_openDestination(&prefs, nullptr, c.name.c_str());
        ASSERT_NE(f, nullptr) << c.name;
        std::fclose(f);
        EXPECT_EQ(prefs.sparseMode, c.sparseAfter) << c.name << " from " << c.sparseBefore;
    }
}

TEST(FioListReadsStdin, FindsTheMarkerAnywhere)
{
    const char* none[] = {"a", "b"};
    const char* last[] = {"a", stdinMarker};
    EXPECT_FALSE(FIO_listReadsStdin(none, 2));
    EXPECT_TRUE(FIO_listReadsStdin(last, 2));
    // The same array with a count of 1: a marker beyond the count must not be found.
    EXPECT_FALSE(FIO_listReadsStdin(last, 1));
}

TEST(FioOpenDestination, ForcedOverwriteReplacesFileWithPrivateMode)
{
    LevelGuard guard;
    g_fioDisplayLevel = 2;
    ScratchDir dir;
    writeFile(dir / "src", "source");
    const std::string dst = dir / "dst";
    // The old content is longer than the new one, so bytes left over from it would show in the
    // final comparison.
    writeFile(dst, "a much longer previous content");
    // The wider mode is set explicitly, so finding 0600 later proves that the old permissions were
    // not kept.
    ASSERT_EQ(chmod(dst.c_str(), 0644), 0);

    FIO_Preferences prefs;
    prefs.overwrite = 1;
    Capture err(2);
    FILE* f = FIO_openDestination(&prefs, (dir / "src").c_str(), dst.c_str());
    ASSERT_NE(f, nullptr);
    // Checked while the stream is still open, since the narrow mode must hold during writing and
    // not just afterwards.
    EXPECT_EQ(fiotest::modeOf(dst), 0600u) << "private while being written";
    std::fputs("x", f);
    std::fclose(f);
    EXPECT_EQ(readFile(dst), "x");
    EXPECT_EQ(err.text(), "");
}

TEST(FioOpenDestination, PermissionsOnlyNarrowedForFileSources)
{
    LevelGuard guard;
    ScratchDir dir;
    // A fixed mask makes the ordinary mode predictable: 0666 without the bits of 022 gives 0644.
    // The mask belongs to the whole process and is restored at the end.
    const mode_t oldMask = umask(022);
    FIO_Preferences prefs;
    struct Case {
        const char* src;
        mode_t mode;
    } const cases[] = {
        {nullptr, 0644},      // one output for many inputs: ordinary mode
        {stdinMarker, 0644},  // from standard input: ordinary mode
        {"some-source", 0600},
    };
    int i = 0;
    for (const Case& c : cases) {
        // A new name for each row, so that each file is created rather than found and refused.
        const std::string dst = dir / ("new" + std::to_string(i++));
        FILE* f = FIO_openDestination(&prefs, c.src, dst.c_str());
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        EXPECT_EQ(fiotest::modeOf(dst), c.mode) << (c.src ? c.src : "none");
    }
    // A device destination is opened as it is and its permissions are never touched.
    const mode_t nullMode = fiotest::modeOf("/dev/null");
    FILE* f = FIO_openDestination(&prefs, "some-source", "/dev/null");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(fiotest::modeOf("/dev/null"), nullMode);
    umask(oldMask);
}

TEST(FioOpenDestination, UnreadableExistingFileIsStillProtected)
{
    // A regular file the program cannot read (mode 200) must not be truncated without consent.
    LevelGuard guard;
    g_fioDisplayLevel = 1;
    ScratchDir dir;
    const std::string dst = dir / "wo";
    writeFile(dst, "keep me");
    // Without read permission, a test that tries to open the file for reading would take it for
    // absent, unless run as root.
    ASSERT_EQ(chmod(dst.c_str(), 0200), 0);
    FIO_Preferences prefs;
    Capture err(2);
    EXPECT_EQ(FIO_openDestination(&prefs, nullptr, dst.c_str()), nullptr);
    EXPECT_EQ(err.text(), "vorn: " + dst + " already exists; not overwritten  \n");
    // Read permission is needed again before the content can be compared.
    chmod(dst.c_str(), 0600);
    EXPECT_EQ(readFile(dst), "keep me");
}

TEST(FioOpenDestination, CannotCreateReportsSystemError)
{
    LevelGuard guard;
    g_fioDisplayLevel = 1;
    ScratchDir dir;
    // The parent folder is missing, so creation itself fails. The caller gets null and the
    // system's reason instead of an exit.
    const std::string dst = dir / "no-such-dir/out";
    FIO_Preferences prefs;
    Capture err(2);
    EXPECT_EQ(FIO_openDestination(&prefs, "src", dst.c_str()), nullptr);
    EXPECT_EQ(err.text(), "vorn: " + dst + ": No such file or directory\n");
}

// ------------------------------------------------------------------- same file

TEST(FioSameFile, DeviceAndInodeOfRegularFiles)
{
    ScratchDir dir;
    writeFile(dir / "a", "1");
    writeFile(dir / "c", "1");
    ASSERT_EQ(link((dir / "a").c_str(), (dir / "b").c_str()), 0);
    ASSERT_EQ(symlink((dir / "a").c_str(), (dir / "s").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    // Identity is decided by device and inode, so a hard link or a symbolic link matches and equal
    // content does not. Names that are absent or not regular files give false, even against
    // themselves.
    struct Case {
        std::string a, b;
        bool same;
    } const cases[] = {
        {dir / "a", dir / "a", true},
        {dir / "a", dir / "b", true},
        {dir / "a", dir / "s", true},   // through a link: the same file
        {dir / "a", dir / "c", false},  // equal content, other file
        {dir / "a", dir / "missing", false},
        {dir / "d", dir / "d", false},  // not regular files
        {"/dev/null", "/dev/null", false},
    };
    for (const Case& c : cases) EXPECT_EQ(FIO_sameFile(c.a.c_str(), c.b.c_str()), c.same) << c.a << " " << c.b;
}

// ------------------------------------------------------------------ dictionaries

TEST(FioLoadDictionary, LoadsWholeFileAndNothingWithoutName)
{
    LevelGuard guard;
    ScratchDir dir;
    // A non-null start value shows that the call itself sets the pointer to null when no name is
    // given.
    void* buffer = (void*)1;
    EXPECT_EQ(FIO_loadDictionaryFile(&buffer, nullptr), 0u);
    EXPECT_EQ(buffer, nullptr);

    std::string content(70000, '\0');
    // Multiplying by 7 alone would repeat every 256 bytes. The added i >> 9 shifts the pattern
    // every 512 bytes, so index 0 holds 0 and index 512 holds 1, and a misplaced block is noticed.
    for (size_t i = 0; i < content.size(); ++i) content[i] = (char)(i * 7 + (i >> 9));
    writeFile(dir / "dict", content);
    g_fioDisplayLevel = 4;
    Capture err(2);
    const size_t size = FIO_loadDictionaryFile(&buffer, (dir / "dict").c_str());
    ASSERT_EQ(size, content.size());
    EXPECT_EQ(std::string((const char*)buffer, size), content);
    // The loaded buffer belongs to the caller, who releases it with free.
    std::free(buffer);
    EXPECT_EQ(err.text(), "Loading " + (dir / "dict") + " as dictionary \n");
}

TEST(FioLoadDictionary, SizeLimitIs32MiB)
{
    ScratchDir dir;
    const std::string atLimit = dir / "at", above = dir / "above";
    writeFile(atLimit, "");
    writeFile(above, "");
    // Truncate extends the empty files with zeros, which avoids writing 32 MiB. The sizes are 32 *
    // 1024 * 1024 = 33554432 and one byte more, so the limit itself is still accepted.
    ASSERT_EQ(truncate(atLimit.c_str(), 33554432), 0);
    ASSERT_EQ(truncate(above.c_str(), 33554433), 0);

    void* buffer = nullptr;
    EXPECT_EQ(FIO_loadDictionaryFile(&buffer, atLimit.c_str()), 33554432u);
    std::free(buffer);

    EXPECT_EXIT(FIO_loadDictionaryFile(&buffer, above.c_str()), testing::ExitedWithCode(32),
                "^vorn: error 32 : Dictionary file .*/above is too large \\(> 32 MB\\) \n$");
}

TEST(FioLoadDictionary, FatalErrors)
{
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    void* buffer = nullptr;
    // A name that cannot be opened exits with 31 and the system's reason, which keeps it apart
    // from the size refusal, 32.
    EXPECT_EXIT(FIO_loadDictionaryFile(&buffer, (dir / "missing").c_str()), testing::ExitedWithCode(31),
                "^vorn: error 31 : .*/missing: No such file or directory \n$");
    EXPECT_EXIT(FIO_loadDictionaryFile(&buffer, (dir / "d").c_str()), testing::ExitedWithCode(32),
                "^vorn: error 32 : Dictionary file .*/d is too large \\(> 32 MB\\) \n$");
}

// ---------------------------------------------------------- output-directory names

TEST(FioFilenameFromOutDir, JoinsDirectoryAndFilePartWithSpareRoom)
{
    // A '/' is added only when the folder name lacks one, and existing slashes are kept as given.
    // Only the part after the last '/' of the source is used.
    struct Case {
        const char* src;
        const char* outDir;
        size_t suffixLength;
        const char* expected;
    } const cases[] = {
        {"a/b/c.txt", "out/", 4, "out/c.txt"},
        {"a/b/c.txt", "out", 4, "out/c.txt"},
        {"c.txt", "out", 0, "out/c.txt"},
        {"/abs/path/f", "/tmp/o//", 5, "/tmp/o//f"},
        {"dir/", "o", 4, "o/"},  // a name ending in '/' has an empty file part
    };
    for (const Case& c : cases) {
        char* name = FIO_createFilename_fromOutDir(c.src, c.outDir, c.suffixLength);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, c.expected) << c.src << " " << c.outDir;
        // The caller appends its suffix into the zero-filled spare room (ASan checks the bounds).
        const size_t length = std::strlen(name);
        for (size_t i = 0; i < c.suffixLength; ++i) EXPECT_EQ(name[length + i], '\0');
        for (size_t i = 0; i < c.suffixLength; ++i) name[length + i] = 's';
        // The terminator needs one byte beyond the suffix: "out/c.txt" has 9 characters, so a
        // suffix of 4 takes 14 bytes in all.
        name[length + c.suffixLength] = '\0';
        EXPECT_EQ(std::strlen(name), length + c.suffixLength);
        // The name is allocated for the caller, who must free it.
        std::free(name);
    }
}
