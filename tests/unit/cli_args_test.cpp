// cli_args_test - the option-argument readers, the level variable grammar and the help texts.
#include "cli_args.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>

#include "display.h"

namespace {

// Runs fn with displayStream redirected to a scratch file and returns what was written.
std::string displayed(const std::function<void()>& fn) {
    FILE* f = std::tmpfile();
    // The code under test writes through this global, so swapping the pointer captures its text
    // without touching the real standard error. The old value goes back at the end, which lets a
    // test call this helper several times.
    FILE* const saved = displayStream;
    displayStream = f;
    fn();
    // A stream opened for update must be flushed or repositioned between writing and reading, and
    // the read has to start at the first byte written.
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    displayStream = saved;
    return text;
}

// Puts both display globals back before and after a test. Several tests raise displayLevel to 4 to
// make the readers print their notes, and a raised level would otherwise leak into the next test
// and change its output.
class CliArgs : public ::testing::Test {
protected:
    void SetUp() override {
        displayLevel = 2;
        displayStream = stderr;
    }
    void TearDown() override {
        displayLevel = 2;
        displayStream = stderr;
    }
};

// ------------------------------------------------------------------ numbers

struct NumberCase {
    const char* text;
    unsigned value;
    // Characters the cursor must have moved from the start of text. Zero means no number was
    // recognised and the cursor stayed where it was.
    size_t consumed;
};

// Checks value and cursor together, because callers go on parsing from where the number ended. For
// "64KiB" the reader takes 64, multiplies by 1024 for K, then skips i and B: 65536 with 5
// characters consumed. The largest rows sit just under 32 bits: 4095 * 1048576 = 4293918720 and
// 4194303 * 1024 = 4294966272.
TEST_F(CliArgs, UnsignedArgReadsDigitsAndSuffixes) {
    const NumberCase cases[] = {
        {"0", 0, 1},
        {"17", 17, 2},
        {"4294967289", 4294967289u, 10},  // largest plain value
        {"4095M", 4293918720u, 5},        // largest M value
        {"4194303K", 4294966272u, 8},     // largest K value
        {"64K", 65536, 3},
        {"64KB", 65536, 4},
        {"64KiB", 65536, 5},
        {"64Ki", 65536, 4},
        {"2MiB", 2097152, 4},
        {"2MB", 2097152, 3},
        {"K", 0, 1},           // suffix alone: zero, suffix consumed
        {"MiB,", 0, 3},
        {"12x", 12, 2},        // no trailing check
        {"5KBB", 5120, 3},     // one B only: the second stays
        {"7,k=3", 7, 1},
        {"x5", 0, 0},          // not a number: cursor unchanged
        {"", 0, 0},
        {"-3", 0, 0},
        {"5k", 5, 1},          // lower-case k is no suffix
    };
    for (const NumberCase& c : cases) {
        // A new cursor for each row, since the reader advances the pointer it is given.
        const char* p = c.text;
        EXPECT_EQ(parseUnsignedArg(&p), c.value) << c.text;
        EXPECT_EQ(size_t(p - c.text), c.consumed) << c.text;
    }
}

// The reader ends the process on overflow instead of returning an error. Plain 4294967290 is
// refused although it would fit in 32 bits, one above the largest accepted value in the test
// before. With suffixes the product decides: 4096 * 1048576 is exactly 2^32, one step too far.
TEST_F(CliArgs, UnsignedArgOverflowEndsTheProcess) {
    const char* const texts[] = {"4294967290", "4294967296", "99999999999", "4096M", "4194304K", "5000MiB"};
    for (const char* text : texts) {
        // Runs the block in a child process, so the exit does not end the test program. If the
        // reader returned normally, the exit with status 0 would miss the expected status 1 and
        // the row would fail.
        EXPECT_EXIT(
            {
                const char* p = text;
                parseUnsignedArg(&p);
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), "error: numeric value too large \n")
            << text;
    }
}

// A match compares just the characters of the prefix and leaves the cursor behind them, so
// "--long" is accepted at the start of "--longer" and "er" remains. The caller therefore has to
// check what follows. A failed match, whether the prefix is longer than the text or differs in
// case, must leave the cursor alone so that the next prefix can be tried.
TEST_F(CliArgs, LongPrefixMatchesByLengthOfPrefixOnly) {
    const char* text = "--longer";
    const char* p = text;
    EXPECT_TRUE(matchLongPrefix(&p, "--long"));
    EXPECT_STREQ(p, "er");
    // The successful match above moved the cursor, so it has to go back to the start.
    p = text;
    EXPECT_FALSE(matchLongPrefix(&p, "--longest"));
    EXPECT_EQ(p, text);
    EXPECT_FALSE(matchLongPrefix(&p, "--lonG"));
    EXPECT_EQ(p, text);
}

// ------------------------------------------------------------- --vorn= lists

TEST_F(CliArgs, VornParamsSetsEachKeyByNameAndAlias) {
    struct KeyCase {
        const char* text;
        // Reads the one field the key should set. The signed fields are cast to unsigned so that a
        // single comparison serves the whole table.
        std::function<unsigned(const CompressionArgs&)> field;
    };
    // Rows come in pairs, the long name and then its alias, and both must reach the same field.
    // The value 21 goes into every key, even strategy, because the parser stores numbers without
    // checking their range.
    const KeyCase cases[] = {
        {"windowLog=21", [](const CompressionArgs& a) { return a.windowLog; }},
        {"wlog=21", [](const CompressionArgs& a) { return a.windowLog; }},
        {"chainLog=21", [](const CompressionArgs& a) { return a.chainLog; }},
        {"clog=21", [](const CompressionArgs& a) { return a.chainLog; }},
        {"hashLog=21", [](const CompressionArgs& a) { return a.hashLog; }},
        {"hlog=21", [](const CompressionArgs& a) { return a.hashLog; }},
        {"searchLog=21", [](const CompressionArgs& a) { return a.searchLog; }},
        {"slog=21", [](const CompressionArgs& a) { return a.searchLog; }},
        {"minMatch=21", [](const CompressionArgs& a) { return a.minMatch; }},
        {"mml=21", [](const CompressionArgs& a) { return a.minMatch; }},
        {"targetLength=21", [](const CompressionArgs& a) { return a.targetLength; }},
        {"tlen=21", [](const CompressionArgs& a) { return a.targetLength; }},
        {"strategy=21", [](const CompressionArgs& a) { return a.strategy; }},
        {"strat=21", [](const CompressionArgs& a) { return a.strategy; }},
        {"overlapLog=21", [](const CompressionArgs& a) { return unsigned(a.overlapLog); }},
        {"ovlog=21", [](const CompressionArgs& a) { return unsigned(a.overlapLog); }},
        {"ldmHashLog=21", [](const CompressionArgs& a) { return a.ldmHashLog; }},
        {"lhlog=21", [](const CompressionArgs& a) { return a.ldmHashLog; }},
        {"ldmMinMatch=21", [](const CompressionArgs& a) { return a.ldmMinMatch; }},
        {"lmml=21", [](const CompressionArgs& a) { return a.ldmMinMatch; }},
        {"ldmBucketSizeLog=21", [](const CompressionArgs& a) { return unsigned(a.ldmBucketSizeLog); }},
        {"lblog=21", [](const CompressionArgs& a) { return unsigned(a.ldmBucketSizeLog); }},
        {"ldmHashRateLog=21", [](const CompressionArgs& a) { return unsigned(a.ldmHashRateLog); }},
        {"lhrlog=21", [](const CompressionArgs& a) { return unsigned(a.ldmHashRateLog); }},
    };
    for (const KeyCase& c : cases) {
        // A fresh record per row; with a shared one, the long name's row would already have stored
        // 21 and a broken alias would pass unnoticed.
        CompressionArgs args;
        ASSERT_TRUE(parseVornParams(c.text, &args)) << c.text;
        EXPECT_EQ(c.field(args), 21u) << c.text;
    }
}

// Keys that are not in the list keep their starting value, and there are two kinds of it: hashLog
// stays 0, while overlapLog and two of the long-distance fields stay at PARAM_UNSET. Code that
// reads the record must test for the right one.
TEST_F(CliArgs, VornParamsListOfSeveralKeys) {
    CompressionArgs args;
    ASSERT_TRUE(parseVornParams("wlog=23,clog=23,strat=9", &args));
    EXPECT_EQ(args.windowLog, 23u);
    EXPECT_EQ(args.chainLog, 23u);
    EXPECT_EQ(args.strategy, 9u);
    EXPECT_EQ(args.hashLog, 0u);
    EXPECT_EQ(args.overlapLog, PARAM_UNSET);
    EXPECT_EQ(args.ldmBucketSizeLog, PARAM_UNSET);
    EXPECT_EQ(args.ldmHashRateLog, PARAM_UNSET);

    CompressionArgs big;
    ASSERT_TRUE(parseVornParams("windowLog=1M", &big));  // range is checked by the library
    EXPECT_EQ(big.windowLog, 1048576u);
}

TEST_F(CliArgs, VornParamsFailures) {
    // Ways a list can go wrong: a foreign separator, an unknown key, an empty list, a comma with
    // nothing after it, a key without '=', a key in the wrong case and an empty item between two
    // commas. The check covers the return value alone, since items before the bad spot may already
    // be stored.
    const char* const bad[] = {"wlog=23;x", "bogus=1", "", "wlog=23,", "wlog", "windowlog=3", "wlog=3,,clog=4"};
    for (const char* text : bad) {
        CompressionArgs args;
        EXPECT_FALSE(parseVornParams(text, &args)) << text;
    }
}

// Two failures look different at level 4. In "wlog=23;x" the first item is valid and the list
// merely stops at ';', so the settings are printed, including the 23 already stored, and the call
// still returns false. An unknown key gives the message about an invalid parameter and no
// settings.
TEST_F(CliArgs, VornParamsPrintsSettingsAtLevelFourEvenWhenTheListEndsBadly) {
    displayLevel = 4;
    std::string const out = displayed([] {
        CompressionArgs args;
        EXPECT_FALSE(parseVornParams("wlog=23;x", &args));
    });
    EXPECT_EQ(out, "windowLog=23, chainLog=0, hashLog=0, searchLog=0 \n"
                   "minMatch=0, targetLength=0, strategy=0 \n");
    std::string const invalid = displayed([] {
        CompressionArgs args;
        EXPECT_FALSE(parseVornParams("nope=1", &args));
    });
    EXPECT_EQ(invalid, "invalid compression parameter \n");
    // One level lower, both kinds of failure must be silent.
    displayLevel = 3;
    EXPECT_EQ(displayed([] {
                  CompressionArgs args;
                  parseVornParams("wlog=23;x", &args);
                  parseVornParams("nope=1", &args);
              }),
              "");
}

// ---------------------------------------------------------------- --adapt=

TEST_F(CliArgs, AdaptLimits) {
    struct AdaptCase {
        const char* text;
        // Limits held before the call. They matter because a list may give just one side, which is
        // then compared with the old value of the other.
        int minBefore, maxBefore;
        bool ok;
        // Limits expected afterwards, also for failing rows: values read before the failure stay
        // stored. "min=8,max=7" returns false yet leaves 8 and 7, so a caller must not use the
        // limits after a false result.
        int minAfter, maxAfter;
    };
    const AdaptCase cases[] = {
        {"min=5", -131072, 22, true, 5, 22},
        {"min=5", -131072, 3, false, 5, 3},   // fails only because the maximum is lower
        {"max=2", -131072, 22, true, -131072, 2},
        {"min=3,max=7", -131072, 22, true, 3, 7},
        {"max=7,min=7", -131072, 22, true, 7, 7},
        {"min=8,max=7", -131072, 22, false, 8, 7},
        {"min=3;", -131072, 22, false, 3, 22},
        {"min=3,max=7x", -131072, 22, false, 3, 7},
        {"foo=1", -131072, 22, false, -131072, 22},
        {"", -131072, 22, false, -131072, 22},
    };
    for (const AdaptCase& c : cases) {
        // Both limits are read and written by the call, so they are set again for each row.
        int lo = c.minBefore, hi = c.maxBefore;
        EXPECT_EQ(parseAdaptLimits(c.text, &lo, &hi), c.ok) << c.text;
        EXPECT_EQ(lo, c.minAfter) << c.text;
        EXPECT_EQ(hi, c.maxAfter) << c.text;
    }
    displayLevel = 4;
    EXPECT_EQ(displayed([] {
                  // The maximum is already 4, so the list "min=9" is well formed but leaves the
                  // minimum above the maximum, which is what the note reports.
                  int lo = 9, hi = 4;
                  parseAdaptLimits("min=9", &lo, &hi);
              }),
              "incoherent adaptation limits \n");
}

// ------------------------------------------------------------ training lists

TEST_F(CliArgs, LegacyArgs) {
    // Starts at a value none of the lists contains, so a reader that stored nothing would be
    // noticed.
    unsigned s = 9;
    EXPECT_TRUE(parseLegacyArgs("s=5", &s));
    EXPECT_EQ(s, 5u);
    EXPECT_TRUE(parseLegacyArgs("selectivity=7", &s));
    EXPECT_EQ(s, 7u);
    // This reader takes one item and nothing after it, unlike the comma-separated lists of the
    // other two algorithms.
    EXPECT_FALSE(parseLegacyArgs("s=5,x", &s));
    EXPECT_FALSE(parseLegacyArgs("x=5", &s));
    EXPECT_FALSE(parseLegacyArgs("", &s));
    displayLevel = 4;
    EXPECT_EQ(displayed([&] { parseLegacyArgs("s=3", &s); }), "legacy: selectivity=3\n");
}

// The cover reader clears the whole record before it reads the list. The fields are first filled
// with values the list does not mention; they must come back as zero, not as leftovers. A bare
// shrink turns shrinking on with a regression of 1, and shrink=5 replaces that 1.
TEST_F(CliArgs, CoverArgsResetTheRecordAndReadEachItem) {
    CoverParams p;
    p.k = 99;
    p.steps = 7;
    p.splitPoint = 0.5;
    p.nbThreads = 4;
    ASSERT_TRUE(parseCoverArgs("k=50,d=8,shrink", &p));
    EXPECT_EQ(p.k, 50u);
    EXPECT_EQ(p.d, 8u);
    EXPECT_EQ(p.steps, 0u);
    EXPECT_EQ(p.splitPoint, 0.0);
    EXPECT_EQ(p.nbThreads, 0u);
    EXPECT_EQ(p.shrinkDict, 1u);
    EXPECT_EQ(p.shrinkDictMaxRegression, 1u);

    // The same record is used again on purpose: k was 50 after the first list and must be 0 now.
    // The split is given in percent, so 80 becomes 0.8.
    ASSERT_TRUE(parseCoverArgs("steps=12,split=80,shrink=5", &p));
    EXPECT_EQ(p.k, 0u);
    EXPECT_EQ(p.steps, 12u);
    EXPECT_DOUBLE_EQ(p.splitPoint, 0.8);
    EXPECT_EQ(p.shrinkDict, 1u);
    EXPECT_EQ(p.shrinkDictMaxRegression, 5u);

    // Besides broken syntax this holds "f=20", a key that the fast cover reader accepts but this
    // one must refuse.
    const char* const bad[] = {"k=50,steps", "f=20", "k=5;", "", "shrinkx", "k=5,"};
    for (const char* text : bad) EXPECT_FALSE(parseCoverArgs(text, &p)) << text;

    displayLevel = 4;
    EXPECT_EQ(displayed([&] { parseCoverArgs("k=50,d=8,steps=3,split=75,shrink=2", &p); }),
              "cover: k=50\nd=8\nsteps=3\nsplit=75\nshrink2\n");
}

// Same rules as the cover reader, with two more keys, f and accel. The preset values of d, f and
// accel equal the defaults of a plain training run, which makes the later check for zeros
// meaningful.
TEST_F(CliArgs, FastCoverArgs) {
    FastCoverParams p;
    p.d = 8;
    p.f = 20;
    p.accel = 1;
    ASSERT_TRUE(parseFastCoverArgs("k=10,d=6,f=18,steps=3,accel=2,split=75,shrink=3", &p));
    EXPECT_EQ(p.k, 10u);
    EXPECT_EQ(p.d, 6u);
    EXPECT_EQ(p.f, 18u);
    EXPECT_EQ(p.steps, 3u);
    EXPECT_EQ(p.accel, 2u);
    EXPECT_DOUBLE_EQ(p.splitPoint, 0.75);
    EXPECT_EQ(p.shrinkDict, 1u);
    EXPECT_EQ(p.shrinkDictMaxRegression, 3u);

    ASSERT_TRUE(parseFastCoverArgs("k=20", &p));  // everything else back to zero
    EXPECT_EQ(p.d, 0u);
    EXPECT_EQ(p.f, 0u);
    EXPECT_EQ(p.accel, 0u);
    EXPECT_EQ(p.shrinkDict, 0u);

    EXPECT_FALSE(parseFastCoverArgs("k=20,x", &p));
    // A key of the legacy algorithm is unknown here.
    EXPECT_FALSE(parseFastCoverArgs("selectivity=3", &p));

    displayLevel = 4;
    // The note has a fixed order that does not follow the input: accel comes before split in the
    // list but after it in the printed text.
    EXPECT_EQ(displayed([&] { parseFastCoverArgs("k=10,d=6,f=18,steps=3,accel=2,split=75,shrink=3", &p); }),
              "cover: k=10\nd=6\nf=18\nsteps=3\nsplit=75\naccel=2\nshrink=3\n");
}

// ------------------------------------------------------- level variable text

TEST_F(CliArgs, EnvLevelGrammar) {
    struct EnvCase {
        const char* text;
        EnvLevelStatus status;
        // Compared just when the status is envLevelOk; the zeros in the failing rows are fillers.
        int level;
    };
    // The text is an optional sign, digits, an optional suffix and then the end; unlike the plain
    // number reader, trailing characters are refused. Too large a number gives a status here
    // instead of ending the process. The limits differ as well: 4294967289 is still a readable
    // number but exceeds int, so it becomes INT_MAX, and a large negative one becomes -INT_MAX.
    const EnvCase cases[] = {
        {"19", envLevelOk, 19},
        {"+5", envLevelOk, 5},
        {"-5", envLevelOk, -5},
        {"0", envLevelOk, 0},
        {"2K", envLevelOk, 2048},
        {"1MiB", envLevelOk, 1048576},
        {"1KB", envLevelOk, 1024},
        {"4294967289", envLevelOk, INT_MAX},   // beyond int: kept at its top, never negative
        {"-3000000000", envLevelOk, -INT_MAX},
        {"abc", envLevelNotInteger, 0},
        {"", envLevelNotInteger, 0},
        {"-", envLevelNotInteger, 0},
        {"+K", envLevelNotInteger, 0},
        {"5x", envLevelNotInteger, 0},
        {"5 ", envLevelNotInteger, 0},
        {"--5", envLevelNotInteger, 0},
        {"3KiBx", envLevelNotInteger, 0},
        {"4294967290", envLevelTooLarge, 0},
        {"4194304K", envLevelTooLarge, 0},
        {"4096M", envLevelTooLarge, 0},
    };
    for (const EnvCase& c : cases) {
        int level = 0;
        EXPECT_EQ(parseEnvLevel(c.text, &level), c.status) << c.text;
        if (c.status == envLevelOk) {
            EXPECT_EQ(level, c.level) << c.text;
        }
    }
}

// -------------------------------------------------------------- help texts

const char* const kUsage =
    "Usage : \n"
    "      prog [args] [FILE(s)] [-o file] \n"
    "\n"
    "FILE    : a filename \n"
    "          with no FILE, or when FILE is - , read standard input\n"
    "Arguments : \n"
    " -#     : # compression level (1-19, default: 3) \n"
    " -d     : decompression \n"
    " -D file: use `file` as Dictionary \n"
    " -o file: result stored into `file` (only if 1 input file) \n"
    " -f     : overwrite output without prompting and (de)compress links \n"
    "--rm    : remove source file(s) after successful de/compression \n"
    " -k     : preserve source file(s) (default) \n"
    " -h/-H  : display help/long help and exit \n";

// The width in this text depends on the build, so the expected string fits 64-bit builds.
const char* const kBanner = "*** vorn command line interface 64-bits v1.4.4, by the vorn developers ***\n";

// Starts with an empty line because it is joined directly to the end of the usage text in the long
// help check.
const char* const kLongHelpTail =
    "\n"
    "Advanced arguments : \n"
    " -V     : display Version number and exit \n"
    " -v     : verbose mode; specify multiple times to increase verbosity\n"
    " -q     : suppress warnings; specify twice to suppress errors too\n"
    " -c     : force write to standard output, even if it is the console\n"
    " -l     : print information about vorn compressed files \n"
    "--exclude-compressed:  only compress files that are not previously compressed \n"
    "--ultra : enable levels beyond 19, up to 22 (requires more memory)\n"
    "--long[=#]: enable long distance matching with given window log (default: 27)\n"
    "--fast[=#]: switch to very fast compression levels (default: 1)\n"
    "--adapt : dynamically adapt compression level to I/O conditions \n"
    "--stream-size=# : optimize compression parameters for streaming input of given number of bytes \n"
    "--size-hint=# optimize compression parameters for streaming input of approximately this size\n"
    "--target-compressed-block-size=# : make compressed block near targeted size \n"
    " -T#    : spawns # compression threads (default: 1, 0==# cores) \n"
    " -B#    : select size of each job (default: 0==automatic) \n"
    "--rsyncable : compress using a rsync-friendly method (-B sets block size) \n"
    "--no-dictID : don't write dictID into header (dictionary compression)\n"
    "--[no-]check : integrity check (default: enabled) \n"
    "--[no-]compress-literals : force (un)compressed literals \n"
    " -r     : operate recursively on directories \n"
    "--output-dir-flat[=directory]: all resulting files stored into `directory`. \n"
    "--format=vorn : compress files to the .vrn format (default) \n"
    "--test  : test compressed file integrity \n"
    "--[no-]sparse : sparse mode (default: enabled on file, disabled on stdout)\n"
    " -M#    : Set a memory usage limit for decompression \n"
    "--no-progress : do not display the progress bar \n"
    "--      : All arguments after \"--\" are treated as files \n"
    "\n"
    "Dictionary builder : \n"
    "--train ## : create a dictionary from a training set of files \n"
    "--train-cover[=k=#,d=#,steps=#,split=#,shrink[=#]] : use the cover algorithm with optional args\n"
    "--train-fastcover[=k=#,d=#,f=#,steps=#,split=#,accel=#,shrink[=#]] : use the fast cover algorithm with "
    "optional args\n"
    "--train-legacy[=s=#] : use the legacy algorithm with selectivity (default: 9)\n"
    " -o file : `file` is dictionary name (default: dictionary) \n"
    "--maxdict=# : limit dictionary to specified size (default: 112640) \n"
    "--dictID=# : force dictionary ID to specified value (default: random)\n"
    "\n"
    "Benchmark arguments : \n"
    " -b#    : benchmark file(s), using # compression level (default: 3) \n"
    " -e#    : test all compression levels from -bX to # (default: 1)\n"
    " -i#    : minimum evaluation time in seconds (default: 3s) \n"
    " -B#    : cut file into independent blocks of size # (default: no block)\n"
    "--priority=rt : set process priority to real-time \n";

// Compares the complete text, spaces before line ends included, so a change to the help output has
// to be made in these constants too.
TEST_F(CliArgs, UsageText) { EXPECT_EQ(displayed([] { printUsage("prog"); }), kUsage); }

// The result starts at -1 so that the expected 0 can only come from the call. The expected text is
// put together from the same constants the usage and banner tests use.
TEST_F(CliArgs, LongHelpIsBannerUsageAndTheAdvancedLines) {
    int result = -1;
    std::string const text = displayed([&] { result = printLongHelp("prog"); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(text, std::string(kBanner) + kUsage + kLongHelpTail);
}

TEST_F(CliArgs, BadUsageDependsOnDisplayLevel) {
    struct LevelCase {
        int level;
        std::string expected;
    };
    // Level 0 prints nothing, level 1 adds the one-line message, and from level 2 on the usage
    // text follows. The status is 1 at each of them, so scripts see the failure even when nothing
    // is shown.
    const LevelCase cases[] = {
        {0, ""},
        {1, "Incorrect parameters\n"},
        {2, std::string("Incorrect parameters\n") + kUsage},
        {5, std::string("Incorrect parameters\n") + kUsage},
    };
    for (const LevelCase& c : cases) {
        displayLevel = c.level;
        // Set to the opposite of the expected status, so a call that never ran would fail the
        // check below.
        int result = 0;
        EXPECT_EQ(displayed([&] { result = badUsage("prog"); }), c.expected) << c.level;
        EXPECT_EQ(result, 1);
    }
}

TEST_F(CliArgs, VersionBannerNamesPointerWidth) {
    EXPECT_EQ(displayed([] { printVersionBanner(); }), kBanner);
}

}  // namespace
