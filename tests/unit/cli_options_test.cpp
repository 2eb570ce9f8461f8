// cli_options_test - the option table, invocation names, the level variable and the rules the
// front end applies before an operation (console, level ceiling, display level, preferences).
#include "cli_options.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "display.h"

namespace {

// A parse writes to four places: s, the preferences behind s.prefs, the array behind s.names, and
// the display globals. Nothing clears them between two parse calls, so settings add up within a
// test. Some tests use that to check what a later option does to an earlier one; the others call
// reset first.
class CliOptions : public ::testing::Test {
protected:
    // s.prefs points at this member, so reset assigns new contents to it in place and the address
    // stays the same.
    FIO_Preferences prefs;
    // Backing store for s.names. It must not grow after reset has stored its data pointer, because
    // a reallocation would leave s.names dangling.
    std::vector<const char*> names;
    CliSettings s;

    void SetUp() override { reset(); }

    // Back to the state at program start: default settings, preferences and globals.
    void reset() {
        resetGlobals();
        prefs = FIO_Preferences{};
        // The parser gets a bare pointer, so these 64 slots are the room for stored names. They
        // are refilled before data() is read below, since assign may move the buffer.
        names.assign(64, nullptr);
        // Slot 0 holds the standard input marker while nameCount is still 0. The first stored name
        // replaces it, which is why inputNames returns just "in" after an argument list with one
        // input.
        names[0] = stdinMarker;
        s = CliSettings{};
        s.prefs = &prefs;
        s.names = names.data();
        s.programName = "vorn";
    }
    // Options such as -q and -h change the display level and stream for the whole process, so they
    // are put back here as well as in SetUp; otherwise tests outside this fixture would inherit
    // them.
    void TearDown() override { resetGlobals(); }

    static void resetGlobals() {
        // Level 2 is the normal amount of output. Each v raises it by one and each q lowers it by
        // one, so many expectations below are offsets from this number.
        displayLevel = 2;
        displayStream = stderr;
        g_fioDisplayLevel = 2;
        g_fioNoProgress = false;
    }

    // Parses the arguments after a program name.
    int parse(std::vector<const char*> args) {
        // The parser takes an array shaped like the one main receives, with the program name
        // first. The vector dies when parse returns, but the arguments passed in are string
        // literals, so pointers kept in the settings stay valid. A string built at run time would
        // have to outlive s.
        args.insert(args.begin(), "vorn");
        return parseCommandLine(s, int(args.size()), args.data());
    }

    // Parses and captures what went to standard error.
    int parseCapturingStderr(std::vector<const char*> args, std::string* err) {
        ::testing::internal::CaptureStderr();
        // The capture redirects the underlying descriptor, so output through the stderr pointer
        // saved in displayStream is caught too. Only one stderr capture may be open at a time, so
        // a caller must not have started its own.
        int const r = parse(std::move(args));
        *err = ::testing::internal::GetCapturedStderr();
        return r;
    }

    std::vector<std::string> inputNames() const {
        // Copies just the first nameCount entries, so the preset marker in slot 0 is not reported
        // when no name was stored. Comparing strings rather than pointers makes the checks
        // independent of where the text lives.
        return std::vector<std::string>(s.names, s.names + s.nameCount);
    }
};

// The space before the newline belongs to the message: the tests compare it with the complete
// captured text, so this option error must come without the usage text.
const char* const kPendingError = "error : command must be followed by argument \n";

// ---------------------------------------------------------------- defaults

TEST_F(CliOptions, NoArgumentsKeepsTheDefaults) {
    EXPECT_EQ(parse({}), CLI_CONTINUE);
    EXPECT_EQ(s.operation, opCompress);
    EXPECT_EQ(s.cLevel, 3);
    // The dictionary level is held apart from the compression level. They start equal, but a bare
    // --fast and the environment variable change only the first.
    EXPECT_EQ(s.dictCLevel, 3);
    EXPECT_EQ(s.nameCount, 0u);
    EXPECT_EQ(s.outputName, nullptr);
    EXPECT_EQ(s.nbWorkers, 1u);
    EXPECT_EQ(displayLevel, 2);
    EXPECT_STREQ(s.suffix, ".vrn");
    // This is 110 * 1024 bytes.
    EXPECT_EQ(s.maxDictSize, 112640u);
    EXPECT_EQ(s.legacySelectivity, 9u);
    EXPECT_EQ(s.trainAlgorithm, dictFastCover);
    EXPECT_EQ(s.fastCover.d, 8u);
    EXPECT_EQ(s.fastCover.f, 20u);
    EXPECT_EQ(s.fastCover.steps, 4u);
    EXPECT_DOUBLE_EQ(s.fastCover.splitPoint, 0.75);
    EXPECT_EQ(s.fastCover.accel, 1u);
    EXPECT_EQ(s.fastCover.shrinkDictMaxRegression, 1u);
}

// ----------------------------------------------------------- short options

TEST_F(CliOptions, ClusterOfLettersAppliesEach) {
    // The f letter sets three things at once: overwriting, permission to write to the console, and
    // keeping symbolic links. The long form --force is checked for the same three below.
    ASSERT_EQ(parse({"-dkf"}), CLI_CONTINUE);
    EXPECT_EQ(s.operation, opDecompress);
    EXPECT_EQ(prefs.removeSource, 0);
    EXPECT_EQ(prefs.overwrite, 1);
    EXPECT_TRUE(s.consoleOutputOk);
    EXPECT_TRUE(s.keepSymlinks);
}

// A run of digits inside a cluster is read as one number and ends at the first other character. In
// -d7v, d selects decompression, 7 becomes the level and v raises the display level from 2 to 3.
TEST_F(CliOptions, DigitsSetLevelAndDictionaryLevelAndTheClusterContinues) {
    ASSERT_EQ(parse({"-19"}), CLI_CONTINUE);
    EXPECT_EQ(s.cLevel, 19);
    EXPECT_EQ(s.dictCLevel, 19);
    ASSERT_EQ(parse({"-d7v"}), CLI_CONTINUE);
    EXPECT_EQ(s.operation, opDecompress);
    EXPECT_EQ(s.cLevel, 7);
    EXPECT_EQ(displayLevel, 3);
    // A level beyond the int range stays at its top instead of turning negative.
    ASSERT_EQ(parse({"-3000000000"}), CLI_CONTINUE);
    EXPECT_EQ(s.cLevel, INT_MAX);
}

TEST_F(CliOptions, NumberLettersReadTheirValue) {
    // K multiplies by 1024 and M by 1048576, so 64K is 65536 and 2M is 2097152. The P value is a
    // percentage, stored as a fraction.
    ASSERT_EQ(parse({"-T4", "-B64K", "-M2M", "-e9", "-i5", "-P30", "-s7", "-p12"}), CLI_CONTINUE);
    EXPECT_EQ(s.nbWorkers, 4u);
    EXPECT_EQ(s.blockSize, 65536u);
    EXPECT_EQ(s.memLimit, 2097152u);
    EXPECT_EQ(s.lastBenchLevel, 9);
    EXPECT_EQ(s.adv.evalSeconds, 5);
    EXPECT_DOUBLE_EQ(s.compressibility, 0.30);
    EXPECT_EQ(s.legacySelectivity, 7u);
    // The p letter has two meanings, chosen by what follows. With digits, as in -p12, it stores a
    // number and leaves the pause off. Without digits, as in -pS, it turns the pause on and S is
    // then read as the next letter.
    EXPECT_EQ(s.adv.extraParam, 12);
    EXPECT_FALSE(s.pauseAtExit);
    ASSERT_EQ(parse({"-pS"}), CLI_CONTINUE);
    EXPECT_TRUE(s.pauseAtExit);
    EXPECT_TRUE(s.benchSeparateFiles);
}

TEST_F(CliOptions, NumberInClusterIsFollowedByMoreLetters) {
    std::string err;
    // After the number the cluster goes on at the next character, so x is rejected as an unknown
    // letter and not as a malformed number.
    EXPECT_EQ(parseCapturingStderr({"-T4x"}, &err), 1);
    EXPECT_NE(err.find("Incorrect parameters\n"), std::string::npos);
    EXPECT_EQ(parse({"-T4k"}), CLI_CONTINUE);  // 'k' is a letter of its own
    EXPECT_EQ(s.nbWorkers, 4u);
    EXPECT_EQ(prefs.removeSource, 0);
}

TEST_F(CliOptions, NumberTooLargeInAnOptionEndsTheProcess) {
    // EXPECT_EXIT runs the parse in a child process, so the exit does not stop the test program
    // and s stays unchanged here. 4294967290 is refused although it is 6 below 2^32, so the
    // reader's limit lies under the unsigned maximum; 4096M is exactly 2^32.
    EXPECT_EXIT(parse({"-T4294967290"}), ::testing::ExitedWithCode(1), "error: numeric value too large \n");
    EXPECT_EXIT(parse({"--memlimit=4096M"}), ::testing::ExitedWithCode(1), "error: numeric value too large");
}

TEST_F(CliOptions, UnknownLetterIsBadUsageWithUsageText) {
    std::string err;
    EXPECT_EQ(parseCapturingStderr({"-x"}, &err), 1);
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with the given prefix. The same idiom is used throughout this file.
    EXPECT_EQ(err.rfind("Incorrect parameters\nUsage : \n      vorn [args]", 0), 0u) << err;
    // At level 1 the error line is still printed but the usage text is dropped, so the whole
    // output can be compared.
    displayLevel = 1;
    EXPECT_EQ(parseCapturingStderr({"-x"}, &err), 1);
    EXPECT_EQ(err, "Incorrect parameters\n");
}

// ---------------------------------------------------------- pending names

TEST_F(CliOptions, OptionsTakingTheNextArgument) {
    // One argument list with the expected status and the complete error text. An empty error means
    // that nothing may be printed.
    struct PendingCase {
        std::vector<const char*> args;
        int status;
        std::string error;
    };
    // While an argument is awaited, another short option letter is an error, whether in the same
    // cluster (-oc) or in the next one (-o -d). So o has to be the last letter of its cluster, as
    // in -co. A recognised long option such as --rm may stand between -o and its name.
    const PendingCase cases[] = {
        {{"-o"}, 1, kPendingError},
        {{"-o", "-d"}, 1, kPendingError},
        {{"-oc", "x"}, 1, kPendingError},
        {{"-D"}, 1, kPendingError},
        {{"--maxdict"}, 1, kPendingError},
        {{"--dictID"}, 1, kPendingError},
        {{"--output-dir-flat"}, 1, kPendingError},
        {{"-o", "--bogus"}, 1, kPendingError},  // the unknown option is read as a cluster
        {{"-co", "out", "in"}, CLI_CONTINUE, ""},
        {{"-o", "--rm", "out"}, CLI_CONTINUE, ""},
    };
    for (const PendingCase& c : cases) {
        reset();
        std::string err;
        EXPECT_EQ(parseCapturingStderr(c.args, &err), c.status) << c.args[0];
        EXPECT_EQ(err, c.error) << c.args[0];
    }
}

TEST_F(CliOptions, PendingArgumentsGoWhereTheyBelong) {
    ASSERT_EQ(parse({"-co", "out", "in"}), CLI_CONTINUE);
    EXPECT_STREQ(s.outputName, "out");
    EXPECT_TRUE(s.consoleOutputOk);
    EXPECT_EQ(inputNames(), std::vector<std::string>{"in"});

    reset();
    ASSERT_EQ(parse({"-o", "--rm", "out", "a"}), CLI_CONTINUE);
    EXPECT_STREQ(s.outputName, "out");
    EXPECT_EQ(prefs.removeSource, 1);
    EXPECT_EQ(inputNames(), std::vector<std::string>{"a"});

    reset();
    // Each option that waits takes exactly the next argument, so only a and b remain as inputs, in
    // their order. The = forms parsed after this set the same fields.
    ASSERT_EQ(parse({"a", "-D", "dict", "--maxdict", "1K", "--dictID", "7x", "--output-dir-flat", "dir", "b"}),
              CLI_CONTINUE);
    EXPECT_STREQ(s.dictFileName, "dict");
    EXPECT_EQ(s.maxDictSize, 1024u);
    EXPECT_EQ(s.dictID, 7u);  // trailing text ignored
    EXPECT_STREQ(s.outputDir, "dir");
    EXPECT_EQ(inputNames(), (std::vector<std::string>{"a", "b"}));

    reset();
    ASSERT_EQ(parse({"--maxdict=2K", "--dictID=3", "--output-dir-flat=out"}), CLI_CONTINUE);
    EXPECT_EQ(s.maxDictSize, 2048u);
    EXPECT_EQ(s.dictID, 3u);
    EXPECT_STREQ(s.outputDir, "out");

    // A pending output name takes "-" as standard output: after a name, before any name (where
    // "-" would otherwise be standard input and hand -o the next name), and after "--".
    struct Case {
        // The argument list and the inputs that should remain once -o has taken the dash.
        std::vector<const char*> args;
        std::vector<std::string> inputs;
    } const cases[] = {
        {{"a", "-o", "-"}, {"a"}},
        {{"-o", "-", "victim"}, {"victim"}},
        {{"a", "-o", "--", "-"}, {"a"}},
    };
    for (Case const& c : cases) {
        reset();
        ASSERT_EQ(parse(c.args), CLI_CONTINUE) << c.args[1];
        EXPECT_STREQ(s.outputName, stdoutMarker);
        EXPECT_EQ(inputNames(), c.inputs);
    }
    // A "-" that no -o waits for is still an empty cluster once a name is stored.
    reset();
    std::string err;
    // The dash after a is not kept for the -o that follows it. That -o then has no argument left,
    // which gives the pending error.
    EXPECT_EQ(parseCapturingStderr({"a", "-", "-o"}, &err), 1);
    EXPECT_EQ(err, kPendingError);
}

TEST_F(CliOptions, EmptyOutputDirectoryIsBadUsage) {
    // The output directory is joined to each file part with a '/': an empty one means the root.
    for (const std::vector<const char*>& args : {std::vector<const char*>{"--output-dir-flat=", "a"},
                                                 std::vector<const char*>{"--output-dir-flat", "", "a"}}) {
        reset();
        std::string err;
        // In the second form the empty string counts as the awaited argument: the failure is the
        // bad usage message and not the pending error.
        EXPECT_EQ(parseCapturingStderr(args, &err), 1) << args[0];
        EXPECT_EQ(err.rfind("Incorrect parameters\n", 0), 0u) << err;
    }
}

// ------------------------------------------------------- "-" and "--"

TEST_F(CliOptions, LoneDashFirstMeansStandardStreams) {
    // A dash before any name does three things: it stores standard input as the one name, directs
    // output to standard output, and lowers the display level from 2 to 1.
    ASSERT_EQ(parse({"-"}), CLI_CONTINUE);
    EXPECT_EQ(s.nameCount, 1u);
    EXPECT_STREQ(s.names[0], stdinMarker);
    EXPECT_STREQ(s.outputName, stdoutMarker);
    EXPECT_EQ(displayLevel, 1);

    reset();
    ASSERT_EQ(parse({"a", "-"}), CLI_CONTINUE);  // a later "-" is an empty cluster
    EXPECT_EQ(inputNames(), std::vector<std::string>{"a"});
    EXPECT_EQ(s.outputName, nullptr);
    EXPECT_EQ(displayLevel, 2);
}

TEST_F(CliOptions, DoubleDashMakesEveryLaterArgumentAName) {
    // After the double dash even a lone dash is stored as an ordinary name, and --rm and -o have
    // no effect, which the two checks on removeSource and outputName confirm.
    ASSERT_EQ(parse({"-k", "--", "-x", "-", "--rm", "-o"}), CLI_CONTINUE);
    EXPECT_EQ(inputNames(), (std::vector<std::string>{"-x", "-", "--rm", "-o"}));
    EXPECT_EQ(prefs.removeSource, 0);
    EXPECT_EQ(s.outputName, nullptr);

    reset();
    ASSERT_EQ(parse({"-o", "--", "x"}), CLI_CONTINUE);  // a pending output name still takes it
    EXPECT_STREQ(s.outputName, "x");
    EXPECT_EQ(s.nameCount, 0u);
}

// ------------------------------------------------------------ long options

TEST_F(CliOptions, LongOptionsWithoutValues) {
    // Each case carries a predicate over the settings and the preferences because the options
    // write to different places. Predicates for the display options ignore both arguments and read
    // the globals.
    struct FlagCase {
        const char* arg;
        std::function<bool(const CliSettings&, const FIO_Preferences&)> holds;
    };
    const FlagCase cases[] = {
        {"--compress", [](const CliSettings& c, const FIO_Preferences&) { return c.operation == opCompress; }},
        {"--decompress", [](const CliSettings& c, const FIO_Preferences&) { return c.operation == opDecompress; }},
        {"--uncompress", [](const CliSettings& c, const FIO_Preferences&) { return c.operation == opDecompress; }},
        {"--test", [](const CliSettings& c, const FIO_Preferences&) { return c.operation == opTest; }},
        {"--list", [](const CliSettings& c, const FIO_Preferences&) { return c.operation == opList; }},
        {"--force",
         [](const CliSettings& c, const FIO_Preferences& p) {
             // All three effects must hold together, as for the f letter.
             return p.overwrite == 1 && c.consoleOutputOk && c.keepSymlinks;
         }},
        {"--rm", [](const CliSettings&, const FIO_Preferences& p) { return p.removeSource == 1; }},
        {"--check", [](const CliSettings&, const FIO_Preferences& p) { return p.checksumFlag == 2; }},
        {"--no-check", [](const CliSettings&, const FIO_Preferences& p) { return p.checksumFlag == 0; }},
        {"--sparse", [](const CliSettings&, const FIO_Preferences& p) { return p.sparseMode == 2; }},
        {"--no-sparse", [](const CliSettings&, const FIO_Preferences& p) { return p.sparseMode == 0; }},
        {"--no-dictID", [](const CliSettings&, const FIO_Preferences& p) { return p.dictIDFlag == 0; }},
        {"--exclude-compressed", [](const CliSettings&, const FIO_Preferences& p) { return p.excludeCompressed == 1; }},
        {"--single-thread",
         [](const CliSettings& c, const FIO_Preferences&) { return c.singleThread && c.nbWorkers == 0; }},
        {"--ultra", [](const CliSettings& c, const FIO_Preferences&) { return c.ultra; }},
        {"--adapt", [](const CliSettings& c, const FIO_Preferences&) { return c.adaptive; }},
        {"--rsyncable", [](const CliSettings& c, const FIO_Preferences&) { return c.rsyncable; }},
        {"--compress-literals", [](const CliSettings& c, const FIO_Preferences&) { return c.literalMode == 1; }},
        {"--no-compress-literals", [](const CliSettings& c, const FIO_Preferences&) { return c.literalMode == 2; }},
        {"--priority=rt", [](const CliSettings& c, const FIO_Preferences&) { return c.adv.realTimePriority == 1; }},
        {"--no-progress", [](const CliSettings&, const FIO_Preferences&) { return g_fioNoProgress; }},
        {"--verbose", [](const CliSettings&, const FIO_Preferences&) { return displayLevel == 3; }},
        {"--quiet", [](const CliSettings&, const FIO_Preferences&) { return displayLevel == 1; }},
        {"--long", [](const CliSettings& c, const FIO_Preferences&) { return c.longMode && c.cparams.windowLog == 0; }},
        {"--fast", [](const CliSettings& c, const FIO_Preferences&) { return c.cLevel == -1 && c.dictCLevel == 3; }},
    };
    for (const FlagCase& c : cases) {
        // Without this reset an earlier option would leak into later checks: --verbose leaves
        // level 3, and --quiet would then give 2 instead of 1.
        reset();
        ASSERT_EQ(parse({c.arg}), CLI_CONTINUE) << c.arg;
        EXPECT_TRUE(c.holds(s, prefs)) << c.arg;
    }
}

TEST_F(CliOptions, LongOptionsWithValues) {
    ASSERT_EQ(parse({"--threads=4x", "--block-size=1K", "--memlimit=1M", "--stream-size=5",
                     "--target-compressed-block-size=6", "--size-hint=7K"}),
              CLI_CONTINUE);
    // The short form -T4x fails because x is read as another letter. A long option has no cluster
    // to go on with, so the x is dropped.
    EXPECT_EQ(s.nbWorkers, 4u);  // long options do not check trailing text
    EXPECT_EQ(s.blockSize, 1024u);
    EXPECT_EQ(s.memLimit, 1048576u);
    EXPECT_EQ(s.streamSrcSize, 5u);
    EXPECT_EQ(s.targetCBlockSize, 6u);
    EXPECT_EQ(s.srcSizeHint, 7168u);
    // --memlimit, --memory and --memlimit-decompress set one field. Each step uses a different
    // size, so a value left by the previous spelling cannot pass.
    ASSERT_EQ(parse({"--memory=2M"}), CLI_CONTINUE);
    EXPECT_EQ(s.memLimit, 2097152u);
    ASSERT_EQ(parse({"--memlimit-decompress=3M"}), CLI_CONTINUE);
    EXPECT_EQ(s.memLimit, 3145728u);
}

TEST_F(CliOptions, FastLevels) {
    ASSERT_EQ(parse({"--fast=5"}), CLI_CONTINUE);
    EXPECT_EQ(s.cLevel, -5);
    // With a value, --fast sets the dictionary level too. Without one it only sets the compression
    // level to -1, as the flag table above shows.
    EXPECT_EQ(s.dictCLevel, -5);
    ASSERT_EQ(parse({"--fast=200000"}), CLI_CONTINUE);
    // The lowest level is -131072. 200000 is cut down to that limit without an error, and 131072
    // sits exactly on it.
    EXPECT_EQ(s.cLevel, -131072);
    ASSERT_EQ(parse({"--fast=131072"}), CLI_CONTINUE);
    EXPECT_EQ(s.cLevel, -131072);
    // An explicit value must be a number above zero. The last entry shows that the option name
    // must be followed by = or by the end of the argument, not by further letters.
    const char* const bad[] = {"--fast=0", "--fast=", "--fast=x", "--faster"};
    for (const char* arg : bad) {
        std::string err;
        EXPECT_EQ(parseCapturingStderr({arg}, &err), 1) << arg;
        EXPECT_NE(err.find("Incorrect parameters"), std::string::npos) << arg;
    }
}

TEST_F(CliOptions, LongModeKeepsAWindowLogAlreadyGiven) {
    // --long fills in the window log only while it is still 0. A value from an earlier parameter
    // list therefore wins, and so does the first of two --long values. That is why there is no
    // reset between 24 and 26 below.
    ASSERT_EQ(parse({"--vorn=windowLog=20", "--long"}), CLI_CONTINUE);
    EXPECT_TRUE(s.longMode);
    EXPECT_EQ(s.cparams.windowLog, 20u);

    reset();
    ASSERT_EQ(parse({"--long=24"}), CLI_CONTINUE);
    EXPECT_EQ(s.cparams.windowLog, 24u);
    ASSERT_EQ(parse({"--long=26"}), CLI_CONTINUE);  // already set: kept
    EXPECT_EQ(s.cparams.windowLog, 24u);

    std::string err;
    EXPECT_EQ(parseCapturingStderr({"--longer"}, &err), 1);
    EXPECT_EQ(parseCapturingStderr({"--long24"}, &err), 1);
}

TEST_F(CliOptions, ParameterListsAndTheirFailures) {
    // Short keys set the same fields as the long ones: wlog here and windowLog in the test above
    // both reach cparams.windowLog.
    ASSERT_EQ(parse({"--vorn=wlog=23,clog=23,strat=9,ovlog=4,lhlog=20"}), CLI_CONTINUE);
    EXPECT_EQ(s.cparams.windowLog, 23u);
    EXPECT_EQ(s.cparams.chainLog, 23u);
    EXPECT_EQ(s.cparams.strategy, 9u);
    EXPECT_EQ(s.cparams.overlapLog, 4);
    EXPECT_EQ(s.cparams.ldmHashLog, 20u);
    ASSERT_EQ(parse({"--adapt=min=1,max=9"}), CLI_CONTINUE);
    EXPECT_TRUE(s.adaptive);
    EXPECT_EQ(s.adaptMin, 1);
    EXPECT_EQ(s.adaptMax, 9);

    // The lists fail on trailing text, an empty list, an unknown key or a key that lacks its
    // value. In --adapt=min=30 the minimum lies above 22, the upper limit in force when no max is
    // given. A failed list counts as bad usage of the whole command line.
    const char* const bad[] = {"--vorn=wlog=23;x", "--vorn=", "--adapt=min=30", "--adapt=x", "--adaptx",
                               "--bogus", "--train-cover=k=50,steps", "--train-coverx", "--train-legacy=s=5,x",
                               "--train-fastcover=q=1", "--train-legacy5", "--format=gzip", "--priority=low",
                               "--stdoutx", "---"};
    for (const char* arg : bad) {
        reset();
        std::string err;
        EXPECT_EQ(parseCapturingStderr({arg}, &err), 1) << arg;
        EXPECT_EQ(err.rfind("Incorrect parameters\n", 0), 0u) << arg << ": " << err;
    }
}

// ------------------------------------------------------------ operations

TEST_F(CliOptions, DecompressLetterDoesNotLeaveBenchmark) {
    // Once benchmarking is chosen, d keeps that operation and only changes the benchmark mode. In
    // the next parse b comes last and takes over from d.
    ASSERT_EQ(parse({"-b", "-d"}), CLI_CONTINUE);
    EXPECT_EQ(s.operation, opBench);
    EXPECT_EQ(s.adv.benchMode, 1);
    ASSERT_EQ(parse({"-z", "-d", "-b"}), CLI_CONTINUE);
    EXPECT_EQ(s.operation, opBench);
    ASSERT_EQ(parse({"--decompress"}), CLI_CONTINUE);  // the long form always decompresses
    EXPECT_EQ(s.operation, opDecompress);
    // Between t and l the later letter decides, so the result is a listing and not a test.
    ASSERT_EQ(parse({"-tl"}), CLI_CONTINUE);
    EXPECT_EQ(s.operation, opList);
}

TEST_F(CliOptions, BenchmarkLevelRange) {
    // The arguments with the first and last level that the benchmark should run, both inclusive.
    struct RangeCase {
        std::vector<const char*> args;
        int first, last;
    };
    // The first level comes from the level options, with 3 as the default, and the last from -e.
    // Both are capped at 22, and a last level below the first is raised to it: -b5 -e3 gives 5 to
    // 5, and -b18 -e40 gives 18 to 22. The order of -b and -e does not matter.
    const RangeCase cases[] = {
        {{"-b"}, 3, 3},
        {{"-b5"}, 5, 5},
        {{"-b1", "-e3"}, 1, 3},
        {{"-e3", "-b1"}, 1, 3},
        {{"-b5", "-e3"}, 5, 5},
        {{"-b30"}, 22, 22},
        {{"-b18", "-e40"}, 18, 22},
        {{"-b", "--fast=4", "-e2"}, -4, 2},
    };
    for (const RangeCase& c : cases) {
        reset();
        ASSERT_EQ(parse(c.args), CLI_CONTINUE);
        EXPECT_EQ(s.operation, opBench);
        // No case expects a bound of 0, so a call that left either variable unwritten would fail.
        int first = 0, last = 0;
        benchLevelRange(s, &first, &last);
        EXPECT_EQ(first, c.first) << c.args[0];
        EXPECT_EQ(last, c.last) << c.args[0];
    }
}

TEST_F(CliOptions, BenchmarkRecordTakesLongDistanceSettingsOnlyWhenGiven) {
    ASSERT_EQ(parse({"-b", "-B1K", "-T3", "--long", "--vorn=lmml=32,lhlog=21", "--no-compress-literals"}),
              CLI_CONTINUE);
    // This copies the parsed settings into s.adv. Parsing alone does not update those fields, so
    // the call is repeated after the second parse.
    fillBenchParams(s);
    EXPECT_EQ(s.adv.blockSize, 1024);
    EXPECT_EQ(s.adv.nbWorkers, 3);
    EXPECT_EQ(s.adv.ldmFlag, 1);
    EXPECT_EQ(s.adv.ldmMinMatch, 32);
    EXPECT_EQ(s.adv.ldmHashLog, 21);
    // Bucket size and hash rate were not given, so they stay at 0 in this record. The file
    // preferences hold PARAM_UNSET for the same two when they are not given.
    EXPECT_EQ(s.adv.ldmBucketSizeLog, 0);
    EXPECT_EQ(s.adv.ldmHashRateLog, 0);
    EXPECT_EQ(s.adv.literalCompressionMode, 2);
    ASSERT_EQ(parse({"--vorn=lblog=3,lhrlog=5"}), CLI_CONTINUE);
    fillBenchParams(s);
    EXPECT_EQ(s.adv.ldmBucketSizeLog, 3);
    EXPECT_EQ(s.adv.ldmHashRateLog, 5);
}

TEST_F(CliOptions, TrainingOptions) {
    ASSERT_EQ(parse({"--train", "a"}), CLI_CONTINUE);
    EXPECT_EQ(s.operation, opTrain);
    EXPECT_EQ(s.trainAlgorithm, dictFastCover);
    // Training supplies this output name only when none is set. In the next part -o comes first,
    // and its name survives.
    EXPECT_STREQ(s.outputName, "dictionary");
    EXPECT_EQ(s.fastCover.d, 8u);  // the defaults serve a plain --train

    reset();
    ASSERT_EQ(parse({"-o", "my.dict", "--train-fastcover"}), CLI_CONTINUE);
    EXPECT_STREQ(s.outputName, "my.dict");
    EXPECT_EQ(s.trainAlgorithm, dictFastCover);
    // Naming the algorithm without parameters clears its settings to zero, while a plain --train
    // keeps the tuned defaults such as d = 8.
    EXPECT_EQ(s.fastCover.d, 0u);  // reset to zeros
    EXPECT_EQ(s.fastCover.f, 0u);
    EXPECT_EQ(s.fastCover.splitPoint, 0.0);

    // The second option wipes the list given by the first, so k and d are 0 and not 5 and 6.
    ASSERT_EQ(parse({"--train-cover=k=5,d=6", "--train-cover"}), CLI_CONTINUE);
    EXPECT_EQ(s.trainAlgorithm, dictCover);
    EXPECT_EQ(s.cover.k, 0u);
    EXPECT_EQ(s.cover.d, 0u);

    ASSERT_EQ(parse({"--train-cover=k=50,d=8,shrink"}), CLI_CONTINUE);
    EXPECT_EQ(s.cover.k, 50u);
    // shrink may stand without a value and then counts as 1.
    EXPECT_EQ(s.cover.shrinkDict, 1u);

    ASSERT_EQ(parse({"-s4", "--train-legacy"}), CLI_CONTINUE);
    EXPECT_EQ(s.trainAlgorithm, dictLegacy);
    EXPECT_EQ(s.legacySelectivity, 4u);  // kept without arguments
    ASSERT_EQ(parse({"--train-legacy=selectivity=5"}), CLI_CONTINUE);
    EXPECT_EQ(s.legacySelectivity, 5u);
}

TEST_F(CliOptions, FinalizeSettingsForTraining) {
    // -5 sets both levels to 5, then --fast moves only the compression level to -1. The result 5
    // below shows that training reads the dictionary level.
    ASSERT_EQ(parse({"--train", "-5", "--fast", "--dictID=77", "-v"}), CLI_CONTINUE);
    FinalizeParams f = finalizeParamsOf(s);
    EXPECT_EQ(f.compressionLevel, 5);  // --fast alone leaves the training level
    EXPECT_EQ(f.dictID, 77u);
    EXPECT_EQ(f.verbosity, 3u);
    // There was no reset, so the display level is still 3 and four q letters bring it to -1.
    // Converted directly to unsigned that would be a huge verbosity, so it has to become 0.
    ASSERT_EQ(parse({"--fast=2", "-qqqq"}), CLI_CONTINUE);
    f = finalizeParamsOf(s);
    EXPECT_EQ(f.compressionLevel, -2);
    EXPECT_EQ(f.verbosity, 0u);  // a negative display level is silence
}

// ------------------------------------------------------- help and version

TEST_F(CliOptions, HelpAndVersionEndTheRunOnStandardOutput) {
    struct ExitCase {
        std::vector<const char*> args;
        std::string firstLine;
    };
    const std::string banner = "*** vorn command line interface 64-bits v1.4.4, by the vorn developers ***\n";
    // The -x in two of these lists would be bad usage if it were reached. Status 0 shows that
    // parsing ends at the help or version option.
    const ExitCase cases[] = {
        {{"-h"}, banner}, {{"-H", "-x"}, banner}, {{"--help"}, banner}, {{"-V", "-x"}, banner}, {{"--version"}, banner},
    };
    for (const ExitCase& c : cases) {
        reset();
        ::testing::internal::CaptureStdout();
        int const r = parse(c.args);
        std::string const out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, 0) << c.args[0];
        // Requested help and version text is regular output, so the display stream is switched
        // from stderr to stdout. The reset at the top of the loop switches it back for the next
        // case.
        EXPECT_EQ(displayStream, stdout);
        EXPECT_EQ(out.rfind(c.firstLine, 0), 0u) << c.args[0];
    }
}

TEST_F(CliOptions, VersionDetailGrowsWithDisplayLevel) {
    const std::string banner = "*** vorn command line interface 64-bits v1.4.4, by the vorn developers ***\n";
    // These lines print the values of the platform's POSIX macros, so the expected text holds for
    // builds where they are 200809L. The space after the second value is part of the output.
    const std::string posix = "_POSIX_C_SOURCE defined: 200809L\n"
                              "_POSIX_VERSION defined: 200809L \n"
                              "PLATFORM_POSIX_VERSION defined: 200809L\n";
    struct VersionCase {
        std::vector<const char*> args;
        std::string out;
    };
    // Detail depends on the level at the moment V is read: -vV prints at level 3 and -vvV at level
    // 4. The long form prints just the banner even at level 3.
    const VersionCase cases[] = {
        {{"-V"}, banner},
        {{"-Vv"}, banner},  // letters after V are never read
        {{"-vV"}, banner + "*** supports: vorn\n"},
        {{"-vvV"}, banner + "*** supports: vorn\n" + posix},
        {{"-v", "--version"}, banner},
    };
    for (const VersionCase& c : cases) {
        reset();
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(parse(c.args), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out) << c.args[0];
    }
}

// ------------------------------------------------------- invocation names

TEST_F(CliOptions, ProgramNameIsTheBaseName) {
    // Both slash and backslash separate path parts on every platform, and the last one of either
    // kind counts. A null path falls back to the default name.
    EXPECT_STREQ(programBaseName("/usr/local/bin/vorncat"), "vorncat");
    EXPECT_STREQ(programBaseName("C:\\tools\\unvorn.exe"), "unvorn.exe");
    EXPECT_STREQ(programBaseName("a/b\\c"), "c");
    EXPECT_STREQ(programBaseName("vorn"), "vorn");
    EXPECT_STREQ(programBaseName(nullptr), "vorn");
    // The name must match from its first character and then either end or continue with an
    // extension dot. One more letter on either side makes it a different program.
    EXPECT_TRUE(invokedAs("unvorn.exe", "unvorn"));
    EXPECT_TRUE(invokedAs("vornmt", "vornmt"));
    EXPECT_FALSE(invokedAs("unvornx", "unvorn"));
    EXPECT_FALSE(invokedAs("vorn", "vornmt"));
    EXPECT_FALSE(invokedAs("xunvorn", "unvorn"));
}

TEST_F(CliOptions, InvocationNamesSelectDefaults) {
    // Everything that an invocation name may change, listed in full so that a name cannot alter a
    // field unnoticed.
    struct AliasCase {
        const char* name;
        CliOperation operation;
        int format;
        const char* suffix;
        int removeSource;
        bool catLike;
        unsigned workers;
    };
    // Just the compressing names change the suffix; unlzma selects its format but keeps .vrn. The
    // gzip, lzma and xz families remove the source after use, while the cat-like and qp7 names
    // keep it. A name that merely starts with vorn gets the plain defaults.
    const AliasCase cases[] = {
        {"vorn", opCompress, vornFormat, ".vrn", 0, false, 1},
        {"vornmt", opCompress, vornFormat, ".vrn", 0, false, 0},
        {"vorncat", opDecompress, vornFormat, ".vrn", 0, true, 1},
        {"unvorn", opDecompress, vornFormat, ".vrn", 0, false, 1},
        {"unvorn.exe", opDecompress, vornFormat, ".vrn", 0, false, 1},
        {"zcat", opDecompress, vornFormat, ".vrn", 0, true, 1},
        {"gzcat", opDecompress, vornFormat, ".vrn", 0, true, 1},
        {"gzip", opCompress, gzipFormat, ".gz", 1, false, 1},
        {"gunzip", opDecompress, vornFormat, ".vrn", 1, false, 1},
        {"lzma", opCompress, lzmaFormat, ".lzma", 1, false, 1},
        {"unlzma", opDecompress, lzmaFormat, ".vrn", 1, false, 1},
        {"xz", opCompress, xzFormat, ".xz", 1, false, 1},
        {"unxz", opDecompress, xzFormat, ".vrn", 1, false, 1},
        {"qp7", opCompress, qp7Format, ".qp7", 0, false, 1},
        {"unqp7", opDecompress, qp7Format, ".vrn", 0, false, 1},
        {"vornish", opCompress, vornFormat, ".vrn", 0, false, 1},
    };
    for (const AliasCase& c : cases) {
        reset();
        s.programName = c.name;
        applyInvocationName(s);
        EXPECT_EQ(s.operation, c.operation) << c.name;
        EXPECT_EQ(prefs.compressionFormat, c.format) << c.name;
        EXPECT_STREQ(s.suffix, c.suffix) << c.name;
        EXPECT_EQ(prefs.removeSource, c.removeSource) << c.name;
        EXPECT_EQ(s.nbWorkers, c.workers) << c.name;
        EXPECT_EQ(s.consoleOutputOk, c.catLike) << c.name;
        EXPECT_EQ(s.keepSymlinks, c.catLike) << c.name;
        // The cat-like names behave as if -f were given, are quieter by one level, and write to
        // standard output.
        EXPECT_EQ(prefs.overwrite, c.catLike ? 1 : 0) << c.name;
        EXPECT_EQ(displayLevel, c.catLike ? 1 : 2) << c.name;
        if (c.catLike) {
            EXPECT_STREQ(s.outputName, stdoutMarker) << c.name;
        } else {
            EXPECT_EQ(s.outputName, nullptr) << c.name;
        }
    }
}

// ------------------------------------------------------- level variable

TEST_F(CliOptions, LevelVariable) {
    struct EnvCase {
        const char* value;
        int level;
        std::string note;
    };
    // A null value stands for a variable that is not set. A bad value is reported and ignored, and
    // the level stays 3. The number that ends the process when given to -T only causes a note
    // here.
    const EnvCase cases[] = {
        {nullptr, 3, ""},
        {"7", 7, ""},
        {"-5", -5, ""},
        {"25", 25, ""},  // reduced later, by the level ceiling
        {"abc", 3, "Ignore environment variable setting VORN_CLEVEL=abc: not a valid integer value\n"},
        {"4x", 3, "Ignore environment variable setting VORN_CLEVEL=4x: not a valid integer value\n"},
        {"4294967290", 3, "Ignore environment variable setting VORN_CLEVEL=4294967290: numeric value too large\n"},
    };
    for (const EnvCase& c : cases) {
        reset();
        s.cLevel = 3;
        ::testing::internal::CaptureStderr();
        applyEnvLevel(s, c.value);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.note);
        EXPECT_EQ(s.cLevel, c.level);
        EXPECT_EQ(s.dictCLevel, 3);  // never the training level
    }
    // The note belongs to level 2, so a quiet setting hides it.
    displayLevel = 1;
    ::testing::internal::CaptureStderr();
    applyEnvLevel(s, "abc");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(CliOptions, LevelOptionsOverrideTheVariable) {
    // The variable has to be applied before the command line is parsed, because whichever comes
    // later overwrites cLevel. It is applied again below so that --fast also has a 9 to replace.
    applyEnvLevel(s, "9");
    ASSERT_EQ(parse({"-4"}), CLI_CONTINUE);
    EXPECT_EQ(s.cLevel, 4);
    applyEnvLevel(s, "9");
    ASSERT_EQ(parse({"--fast"}), CLI_CONTINUE);
    EXPECT_EQ(s.cLevel, -1);
}

// ----------------------------------------------- rules before an operation

struct ConsoleCase {
    // The two console flags say whether standard input and standard output are terminals. They are
    // passed in as plain values, so the rules can be tested without a real terminal.
    const char* what;
    std::vector<const char*> args;
    bool stdinConsole, stdoutConsole;
    int status;
};

TEST_F(CliOptions, ConsoleRules) {
    // Data is never read from a terminal, and compressed data goes to one only with -c or -f. Both
    // rules apply only when standard input is the source, including when a dash names it, so the
    // case with input a passes with both flags set.
    const ConsoleCase cases[] = {
        {"no input from a terminal", {}, true, false, 1},
        {"no compressed data to a terminal", {}, false, true, 1},
        {"both piped", {}, false, false, CLI_CONTINUE},
        {"-c allows a terminal", {"-c"}, false, true, CLI_CONTINUE},
        {"-f allows a terminal", {"-f"}, false, true, CLI_CONTINUE},
        {"decompression may write to a terminal", {"-d"}, false, true, CLI_CONTINUE},
        {"decompression still needs input", {"-d"}, true, true, 1},
        {"test needs input", {"-t"}, true, false, 1},
        {"test from a pipe", {"-t"}, false, true, CLI_CONTINUE},
        {"a file to a terminal with -c", {"-c", "a"}, true, true, CLI_CONTINUE},
        {"a file input ignores the terminals", {"a"}, true, true, CLI_CONTINUE},
        {"explicit stdin from a terminal", {"-"}, true, false, 1},
    };
    for (const ConsoleCase& c : cases) {
        reset();
        ASSERT_EQ(parse(c.args), CLI_CONTINUE) << c.what;
        ::testing::internal::CaptureStderr();
        int const r = prepareFileOperation(s, c.stdinConsole, c.stdoutConsole);
        std::string const err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.status) << c.what;
        if (c.status == 1) {
            EXPECT_EQ(err.rfind("Incorrect parameters\n", 0), 0u) << c.what;
        }
    }
}

TEST_F(CliOptions, StandardInputDefaultsToStandardOutput) {
    ASSERT_EQ(parse({}), CLI_CONTINUE);
    // Parsing leaves nameCount at 0. This step turns the empty list into one standard input name
    // and, as no output was given, selects standard output.
    ASSERT_EQ(prepareFileOperation(s, false, false), CLI_CONTINUE);
    EXPECT_EQ(s.nameCount, 1u);
    EXPECT_STREQ(s.names[0], stdinMarker);
    EXPECT_STREQ(s.outputName, stdoutMarker);
    EXPECT_EQ(displayLevel, 1);  // stdin to stdout is quiet
    EXPECT_EQ(g_fioDisplayLevel, 1);
}

TEST_F(CliOptions, DisplayLevelRules) {
    struct LevelCase {
        std::vector<const char*> args;
        int level;
    };
    // -c and --stdout both allow output to the console, but only --stdout lowers the display
    // level. With several inputs a level of exactly 2 drops to 1, while a level chosen with -v is
    // left alone.
    const LevelCase cases[] = {
        {{"-c", "file"}, 2},         // progress stays
        {{"--stdout", "file"}, 1},
        {{"a", "b"}, 1},             // several inputs
        {{"-v", "a", "b"}, 3},       // only level 2 is lowered
        {{"-q", "a"}, 1},
        {{"-o", "out", "a"}, 2},
    };
    for (const LevelCase& c : cases) {
        reset();
        ASSERT_EQ(parse(c.args), CLI_CONTINUE);
        ASSERT_EQ(prepareFileOperation(s, false, false), CLI_CONTINUE);
        EXPECT_EQ(displayLevel, c.level) << c.args[0];
        // The file layer has its own copy of the level, which must be set after all these
        // adjustments or the two would print different amounts.
        EXPECT_EQ(g_fioDisplayLevel, c.level) << c.args[0];
    }
}

TEST_F(CliOptions, LevelCeiling) {
    struct CeilingCase {
        std::vector<const char*> args;
        int level;
        bool warned;
    };
    // The highest level is 19, or 22 with --ultra. A level equal to the limit passes without a
    // warning. Quiet mode hides the warning but still reduces the level.
    const CeilingCase cases[] = {
        {{"-25", "a"}, 19, true},
        {{"-19", "a"}, 19, false},
        {{"--ultra", "-25", "a"}, 22, true},
        {{"--ultra", "-22", "a"}, 22, false},
        {{"-d", "-25", "a"}, 19, true},  // also when decompressing
        {{"-q", "-25", "a"}, 19, false},
    };
    for (const CeilingCase& c : cases) {
        reset();
        ASSERT_EQ(parse(c.args), CLI_CONTINUE);
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(prepareFileOperation(s, false, false), CLI_CONTINUE);
        std::string const err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(s.cLevel, c.level);
        std::string const warning =
            "Warning : compression level higher than max, reduced to " + std::to_string(c.level) + " \n";
        EXPECT_EQ(err, c.warned ? warning : "") << c.args[0];
    }
}

TEST_F(CliOptions, TestModeWritesNowhereAndKeepsTheSource) {
    // The test operation overrides both options: the output name is replaced by the null device
    // and source removal is switched off, so checking an archive cannot delete it.
    ASSERT_EQ(parse({"-t", "--rm", "-o", "out", "a.vrn"}), CLI_CONTINUE);
    ASSERT_EQ(prepareFileOperation(s, false, false), CLI_CONTINUE);
    EXPECT_EQ(prefs.testMode, 1);
    EXPECT_EQ(prefs.removeSource, 0);
    EXPECT_STREQ(s.outputName, "/dev/null");
}

TEST_F(CliOptions, CompressionPreferences) {
    ASSERT_EQ(parse({"-T3", "-B1M", "--long", "--vorn=ovlog=5,lhlog=20,lmml=64,lblog=3,lhrlog=5", "--rsyncable",
                     "--stream-size=100", "--target-compressed-block-size=200", "--size-hint=3000000000",
                     "--compress-literals", "a"}),
              CLI_CONTINUE);
    ASSERT_EQ(prepareFileOperation(s, false, false), CLI_CONTINUE);
    EXPECT_EQ(prefs.nbWorkers, 3);
    EXPECT_EQ(prefs.blockSize, 1048576);
    EXPECT_EQ(prefs.overlapLog, 5);
    EXPECT_EQ(prefs.ldmFlag, 1);
    EXPECT_EQ(prefs.ldmHashLog, 20);
    EXPECT_EQ(prefs.ldmMinMatch, 64);
    EXPECT_EQ(prefs.ldmBucketSizeLog, 3);
    EXPECT_EQ(prefs.ldmHashRateLog, 5);
    EXPECT_EQ(prefs.rsyncable, 1);
    EXPECT_EQ(prefs.streamSrcSize, 100);
    EXPECT_EQ(prefs.targetCBlockSize, 200);
    EXPECT_EQ(prefs.srcSizeHint, 2147483647);  // negative as a signed number
    EXPECT_EQ(prefs.literalCompressionMode, 1);
    EXPECT_EQ(prefs.adaptiveMode, 0);
    // The adaptive limits are copied even without --adapt. These two values are therefore the full
    // level range from the settings.
    EXPECT_EQ(prefs.adaptMinLevel, -131072);  // always overwritten
    EXPECT_EQ(prefs.adaptMaxLevel, 22);
}

TEST_F(CliOptions, CompressionPreferencesLeaveUnsetParameters) {
    ASSERT_EQ(parse({"a"}), CLI_CONTINUE);
    ASSERT_EQ(prepareFileOperation(s, false, false), CLI_CONTINUE);
    // Zero could be a real choice for these parameters, so those not given keep a separate unset
    // mark and are not overwritten with 0.
    EXPECT_EQ(prefs.overlapLog, PARAM_UNSET);
    EXPECT_EQ(prefs.ldmBucketSizeLog, PARAM_UNSET);
    EXPECT_EQ(prefs.ldmHashRateLog, PARAM_UNSET);
    EXPECT_EQ(prefs.ldmFlag, 0);
    EXPECT_EQ(prefs.nbWorkers, 1);
    EXPECT_EQ(prefs.memLimit, 0);  // a decompression setting
}

TEST_F(CliOptions, SingleThreadNotes) {
    struct NoteCase {
        std::vector<const char*> args;
        std::string err;
    };
    // Block size and overlap have no effect without workers, so a note tells the user. An overlap
    // of 0 gives no note, and neither does quiet mode or a run with workers.
    const NoteCase cases[] = {
        {{"--single-thread", "-B1M", "a"}, "Setting block size is useless in single-thread mode \n"},
        {{"--single-thread", "--vorn=ovlog=5", "a"}, "Setting overlapLog is useless in single-thread mode \n"},
        {{"--single-thread", "--vorn=ovlog=0", "a"}, ""},
        {{"-q", "--single-thread", "-B1M", "--vorn=ovlog=5", "a"}, ""},
        {{"-T2", "-B1M", "--vorn=ovlog=5", "a"}, ""},
    };
    for (const NoteCase& c : cases) {
        reset();
        ASSERT_EQ(parse(c.args), CLI_CONTINUE);
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(prepareFileOperation(s, false, false), CLI_CONTINUE);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err) << c.args[1];
    }
}

TEST_F(CliOptions, AdaptiveAndRsyncableNeedWorkers) {
    ASSERT_EQ(parse({"--single-thread", "--adapt", "a"}), CLI_CONTINUE);
    // The process exits here instead of returning a status. The check runs in a child process, so
    // this fixture carries on and can be reset for the next case.
    EXPECT_EXIT(prepareFileOperation(s, false, false), ::testing::ExitedWithCode(1),
                "vorn: error 1 : Adaptive mode is not compatible with single thread mode");
    reset();
    ASSERT_EQ(parse({"--single-thread", "--rsyncable", "a"}), CLI_CONTINUE);
    EXPECT_EXIT(prepareFileOperation(s, false, false), ::testing::ExitedWithCode(1),
                "vorn: error 1 : Rsyncable mode is not compatible with single thread mode");
    // Decompression ignores both.
    reset();
    ASSERT_EQ(parse({"-d", "--single-thread", "--rsyncable", "--adapt", "a"}), CLI_CONTINUE);
    EXPECT_EQ(prepareFileOperation(s, false, false), CLI_CONTINUE);
}

TEST_F(CliOptions, AdaptiveLimitsClampTheLevel) {
    ASSERT_EQ(parse({"-19", "--adapt=min=2,max=5", "a"}), CLI_CONTINUE);
    // The limits also apply to the starting level: 19 lies above the maximum of 5 and becomes 5.
    ASSERT_EQ(prepareFileOperation(s, false, false), CLI_CONTINUE);
    EXPECT_EQ(s.cLevel, 5);
    EXPECT_EQ(prefs.adaptiveMode, 1);
    EXPECT_EQ(prefs.adaptMinLevel, 2);
    EXPECT_EQ(prefs.adaptMaxLevel, 5);

    reset();
    ASSERT_EQ(parse({"--fast=200000", "a"}), CLI_CONTINUE);
    ASSERT_EQ(prepareFileOperation(s, false, false), CLI_CONTINUE);
    EXPECT_EQ(s.cLevel, -131072);
}

TEST_F(CliOptions, DecompressionMemoryLimit) {
    struct LimitCase {
        std::vector<const char*> args;
        int limit;
    };
    // An explicit memory limit wins over one derived from the window log. With a window log the
    // limit is 2 to that power, and with neither it is 2^27 = 134217728. Results that do not fit a
    // signed int become INT_MAX: 2^31 is one too large, and 3000M is 3145728000.
    const LimitCase cases[] = {
        {{"-d", "a"}, 134217728},
        {{"-d", "--long=30", "a"}, 1 << 30},
        {{"-d", "--vorn=wlog=20", "a"}, 1 << 20},
        {{"-d", "--long=31", "a"}, INT_MAX},        // kept within the signed field
        {{"-d", "--vorn=wlog=1M", "a"}, INT_MAX},   // no shift beyond the word
        {{"-d", "-M1M", "--long=30", "a"}, 1 << 20},
        {{"-d", "--memlimit=3000M", "a"}, INT_MAX},
        {{"-t", "--memory=64K", "a"}, 65536},
    };
    for (const LimitCase& c : cases) {
        reset();
        ASSERT_EQ(parse(c.args), CLI_CONTINUE);
        ASSERT_EQ(prepareFileOperation(s, false, false), CLI_CONTINUE);
        EXPECT_EQ(prefs.memLimit, c.limit) << c.args[1];
    }
}

TEST_F(CliOptions, LevelParametersForTheLibrary) {
    ASSERT_EQ(parse({"--vorn=wlog=23,clog=22,hlog=21,slog=4,mml=5,tlen=64,strat=9"}), CLI_CONTINUE);
    VORN_LevelParams p = levelParamsOf(s);
    EXPECT_EQ(p.windowLog, 23u);
    EXPECT_EQ(p.chainLog, 22u);
    EXPECT_EQ(p.hashLog, 21u);
    EXPECT_EQ(p.searchLog, 4u);
    EXPECT_EQ(p.minMatch, 5u);
    EXPECT_EQ(p.targetLength, 64u);
    // Strategy 9 maps to this enumerator, the last one within the library's bounds.
    EXPECT_EQ(p.strategy, strategyTreeUltra2);
    // 1M is 1048576. The check asks only for something above 9, so an out-of-range number must not
    // be turned into a usable strategy on the way; rejecting it is left to the library.
    ASSERT_EQ(parse({"--vorn=strat=1M"}), CLI_CONTINUE);
    p = levelParamsOf(s);
    EXPECT_GT(unsigned(p.strategy), 9u);  // still out of bounds for the library, but a valid value
}

}  // namespace
