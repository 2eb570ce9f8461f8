// list_files_test - the `-l` listing over hand-built frames: table and verbose layouts, units, totals, every outcome.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fileio/fio_list.h"
#include "fileio/fio_common.h"
#include "fio_test_support.h"
#include "support/frame_builder.h"

using fiotest::Capture;
using fiotest::ScratchDir;
using namespace vorn::test;

namespace {

// Expected output is compared byte for byte, so column spacing and the newline are part of the
// contract. The table tests expect this line once, ahead of the first file's line; the level 3
// tests expect none.
const std::string kHeader = "Frames  Skips  Compressed  Uncompressed  Ratio  Check  Filename\n";
// Separates the file lines from the totals. The trailing space belongs to the output. It is
// expected only where more than one name is listed; a single name gives neither rule nor totals.
const std::string kRule = "----------------------------------------------------------------- \n";
// The width keeps the check column aligned: "       0.00 KB" takes 14 columns, "  0.278" takes 7,
// and 2 of the 3 spaces before the check make 23. The third space is written with the check text,
// as in " None  ".
const std::string kNoSize(23, ' ');  // the blank where the uncompressed size and ratio would be

struct Listing {
    // 0 when every name was listed without error, 1 as soon as one failed, even if the others were
    // shown.
    int result;
    std::string out, err;
};

// Runs the listing in this process and returns its exit value with what it wrote to descriptors 1
// and 2. Level 2 gives the table, level 3 the verbose blocks.
Listing list(const std::vector<std::string>& names, int displayLevel)
{
    // The pointers borrow from names, which outlives the call. An empty list passes a count of 0.
    std::vector<const char*> ptrs;
    for (const std::string& n : names) ptrs.push_back(n.c_str());
    // Both captures must exist before the call, or its output would escape them. Keeping the two
    // streams apart lets a test tell table text from messages.
    Capture out(1), err(2);
    const int result = FIO_listFiles((unsigned)ptrs.size(), ptrs.data(), displayLevel);
    return {result, out.text(), err.text()};
}

void save(const std::string& name, const Bytes& bytes)
{
    // The iterator pair copies zero bytes too; building the string from a char pointer alone would
    // stop at the first one.
    fiotest::writeFile(name, std::string(bytes.begin(), bytes.end()));
}

// 18 bytes: 6-byte header (single segment, size 5, checksum), raw "hello", checksum.
Bytes helloFrame() { return FrameBuilder({.contentSize = 5, .singleSegment = true, .checksum = true}).raw("hello", true).build(); }

// 46 bytes: a 1000-byte RLE frame without checksum (2 MiB window), a skippable frame of 10 bytes,
// a 300-byte RLE frame with checksum and a 1 KiB window.
Bytes multiFrame()
{
    // The parts are 12, 18 and 16 bytes. Each RLE block costs 4 bytes (3 of header, 1 of data)
    // whatever length it stands for, which is how 46 bytes can hold 1300.
    return concat({FrameBuilder({.contentSize = 1000}).rle('a', 1000, true).build(),
                   skippableFrame(bytesOf("0123456789"), 0x0F),
                   FrameBuilder({.contentSize = 300, .windowDescriptor = 0x00, .checksum = true}).rle('b', 300, true).build()});
}

// 12 bytes: no content size recorded.
Bytes unknownSizeFrame() { return FrameBuilder(HeaderFields{}).raw("abc", true).build(); }

}  // namespace

TEST(FioListFiles, TableLineOfOneFrame)
{
    ScratchDir dir;
    const std::string f = dir / "one.vrn";
    ASSERT_EQ(helloFrame().size(), 18u);
    save(f, helloFrame());
    const Listing l = list({f}, 2);
    EXPECT_EQ(l.result, 0);
    // 18 / 1024 prints as 0.02 and 5 / 1024 as 0.00. The ratio comes from the byte counts, 5 / 18
    // = 0.278, not from the rounded columns.
    EXPECT_EQ(l.out, kHeader + "     1      0     0.02 KB       0.00 KB  0.278   QK64  " + f + "\n");
    EXPECT_EQ(l.err, "");
}

TEST(FioListFiles, FramesSkippableFramesAndChecksumOfSomeFrame)
{
    ScratchDir dir;
    const std::string f = dir / "multi.vrn";
    ASSERT_EQ(multiFrame().size(), 46u);
    save(f, multiFrame());
    const Listing table = list({f}, 2);
    EXPECT_EQ(table.result, 0);
    // The Frames column includes the skippable frame, hence 3 with 1 skip. Its 10 content bytes
    // count as compressed size only: 1000 + 300 = 1300 bytes uncompressed, and 1300 / 46 = 28.261.
    // One frame with a checksum is enough to show QK64.
    EXPECT_EQ(table.out, kHeader + "     3      1     0.04 KB       1.27 KB  28.261   QK64  " + f + "\n");

    // Verbose: the block replaces the table; the window is the last frame's (1 KiB).
    const Listing verbose = list({f}, 3);
    EXPECT_EQ(verbose.result, 0);
    // Unlike the table, the verbose block counts the frames without the skippable one, 2 and 1,
    // and gives the ratio four decimals.
    EXPECT_EQ(verbose.out, f + " \n"
                               "# Vornpack Frames: 2\n"
                               "# Skippable Frames: 1\n"
                               "Window Size: 1.00 KB (1024 B)\n"
                               "Compressed Size: 0.04 KB (46 B)\n"
                               "Decompressed Size: 1.27 KB (1300 B)\n"
                               "Ratio: 28.2609\n"
                               "Check: QK64\n"
                               "\n");
    EXPECT_EQ(verbose.err, "");
}

TEST(FioListFiles, UnknownContentSizeUsesShortForms)
{
    ScratchDir dir;
    const std::string a = dir / "a.vrn", c = dir / "c.vrn";
    save(a, helloFrame());
    save(c, unknownSizeFrame());
    const Listing l = list({a, c}, 2);
    EXPECT_EQ(l.result, 0);
    // One file of unknown size blanks the size and ratio of the totals as well, since a partial
    // sum would mislead. Compressed sizes still add up: 18 + 12 = 30 bytes, shown as 0.03 KB.
    EXPECT_EQ(l.out, kHeader +
                         "     1      0     0.02 KB       0.00 KB  0.278   QK64  " + a + "\n" +
                         "     1      0     0.01 KB" + kNoSize + " None  " + c + "\n" + kRule +
                         // one file without checksum: the totals' check column is empty
                         "     2      0     0.03 KB" + kNoSize + "       2 files\n");

    const Listing verbose = list({c}, 3);
    // Without a content size the "Decompressed Size" and "Ratio" lines are left out altogether.
    // The 2 MiB window prints as 2048.00 KB because the unit is chosen from the 12-byte compressed
    // size.
    EXPECT_EQ(verbose.out, c + " \n# Vornpack Frames: 1\nWindow Size: 2048.00 KB (2097152 B)\n"
                               "Compressed Size: 0.01 KB (12 B)\nCheck: None\n\n");
    // No totals in verbose mode, even for several files.
    const Listing verboseTwo = list({a, c}, 3);
    EXPECT_EQ(verboseTwo.out.find("files"), std::string::npos);
    EXPECT_EQ(verboseTwo.out.find("-----"), std::string::npos);
}

TEST(FioListFiles, TotalsWithChecksumsEverywhere)
{
    ScratchDir dir;
    const std::string a = dir / "a.vrn", b = dir / "b.vrn";
    save(a, helloFrame());
    save(b, concat({helloFrame(), helloFrame()}));
    const Listing l = list({a, b}, 2);
    EXPECT_EQ(l.result, 0);
    // Totals are summed in bytes and rounded once: 18 + 36 = 54 bytes is 0.05 KB, whereas adding
    // the printed 0.02 and 0.04 would give 0.06. The ratio is likewise 15 / 54.
    EXPECT_EQ(l.out, kHeader +
                         "     1      0     0.02 KB       0.00 KB  0.278   QK64  " + a + "\n" +
                         "     2      0     0.04 KB       0.01 KB  0.278   QK64  " + b + "\n" + kRule +
                         "     3      0     0.05 KB       0.01 KB  0.278   QK64  2 files\n");
}

TEST(FioListFiles, UnitIsMegabytesFromOneMebibyteOfCompressedSize)
{
    ScratchDir dir;
    // A skippable frame makes a file of any size: 1048575 bytes stays in KB, 1048576 is in MB.
    const std::string below = dir / "below.vrn", at = dir / "at.vrn";
    // The 8 bytes taken off are the skippable frame's own header, so the whole file has exactly
    // the size under test.
    save(below, skippableFrame(Bytes(1048575 - 8)));
    save(at, skippableFrame(Bytes(1048576 - 8)));
    Listing l = list({below}, 2);
    // 1048575 / 1024 rounds up to 1024.00 yet stays in KB, because the unit depends on the byte
    // count and not on the rounded figure. A file of skippable frames alone has a known size of 0,
    // so its columns are filled, not blank.
    EXPECT_EQ(l.out, kHeader + "     1      1  1024.00 KB       0.00 KB  0.000   None  " + below + "\n");
    l = list({at}, 2);
    EXPECT_EQ(l.out, kHeader + "     1      1     1.00 MB       0.00 MB  0.000   None  " + at + "\n");

    // Nine full raw blocks: 1179685 bytes holding 1179648; the window (2 MiB) follows the same unit.
    FrameBuilder big({.contentSize = 9 * 131072});
    // Only the ninth block carries the last-block flag; setting it earlier would end the frame
    // there.
    for (int i = 0; i < 9; ++i) big.raw(Bytes(131072, uint8_t(i)), i == 8);
    const std::string f = dir / "big.vrn";
    save(f, big.build());
    l = list({f}, 2);
    // The file is 10 header bytes, nine 3-byte block headers and the content. 1179648 / 1048576 is
    // exactly 1.125, a tie that printf rounds to the even digit, 1.12; the 37 extra bytes lift the
    // compressed size just past the tie, to 1.13.
    EXPECT_EQ(l.out, kHeader + "     1      0     1.13 MB       1.12 MB  1.000   None  " + f + "\n");
    l = list({f}, 3);
    EXPECT_EQ(l.out, f + " \n# Vornpack Frames: 1\nWindow Size: 2.00 MB (2097152 B)\n"
                         "Compressed Size: 1.13 MB (1179685 B)\nDecompressed Size: 1.12 MB (1179648 B)\n"
                         "Ratio: 1.0000\nCheck: None\n\n");
}

TEST(FioListFiles, TooShortAndEmptyFilesAreNotCompressed)
{
    ScratchDir dir;
    const std::string three = dir / "three", empty = dir / "empty";
    save(three, bytesOf("abc"));
    save(empty, {});
    // Each file is listed alone, so no rule or totals follow, and the header is still printed
    // before the failure.
    for (const std::string& f : {three, empty}) {
        const Listing l = list({f}, 2);
        EXPECT_EQ(l.result, 1);
        EXPECT_EQ(l.err, "Error: reached end of file with incomplete frame \n") << f;
        EXPECT_EQ(l.out, kHeader + "File \"" + f + "\" not compressed by vorn \n") << f;
    }
    const Listing verbose = list({three}, 3);
    // In verbose mode the blank line that ends a block follows the failure line too.
    EXPECT_EQ(verbose.out, "File \"" + three + "\" not compressed by vorn \n\n");
}

// A file is added to the totals as a whole or not at all: the valid frame ahead of the garbage is
// dropped with it.
TEST(FioListFiles, GarbageAfterFrameIsNotCompressedAndNotAdded)
{
    ScratchDir dir;
    const std::string bad = dir / "bad.vrn", good = dir / "good.vrn";
    save(bad, concat({helloFrame(), bytesOf("0123456789")}));
    save(good, helloFrame());
    const Listing l = list({bad, good}, 2);
    EXPECT_EQ(l.result, 1);
    EXPECT_EQ(l.err, "") << "an unknown magic number has no message of its own";
    // The totals appear because two names were given, but they cover only the good file: 1 frame,
    // 18 bytes, "1 files".
    EXPECT_EQ(l.out, kHeader + "File \"" + bad + "\" not compressed by vorn \n" +
                         "     1      0     0.02 KB       0.00 KB  0.278   QK64  " + good + "\n" + kRule +
                         "     1      0     0.02 KB       0.00 KB  0.278   QK64  1 files\n");
}

TEST(FioListFiles, CutInsideLastBlockIsTruncated)
{
    ScratchDir dir;
    const Bytes frame =
        FrameBuilder({.contentSize = 200, .checksum = true}).raw(Bytes(100, 1)).raw(Bytes(100, 2), true).build();
    // 10 header bytes, two blocks of 3 + 100, and a 4-byte checksum.
    ASSERT_EQ(frame.size(), 220u);
    const std::string f = dir / "cut.vrn";
    // The remaining 170 bytes still include the last block's header, at offset 113, so the walk
    // learns the block's length and ends up at 220. Only comparing that position with the file
    // size reveals the cut.
    save(f, Bytes(frame.begin(), frame.end() - 50));
    const Listing l = list({f}, 2);
    EXPECT_EQ(l.result, 1);
    EXPECT_EQ(l.err, "Error: seeked to position 220, which is beyond file size of 170\n \n");
    EXPECT_EQ(l.out, kHeader + "File \"" + f + "\" is truncated \n");
    EXPECT_EQ(list({f}, 3).out, "File \"" + f + "\" is truncated \n\n");
}

TEST(FioListFiles, CutInsideEarlierBlockIsAFrameErrorButShown)
{
    ScratchDir dir;
    const Bytes frame = FrameBuilder({.contentSize = 200}).raw(Bytes(100, 1)).raw(Bytes(100, 2), true).build();
    const std::string f = dir / "cut.vrn", g = dir / "good.vrn";
    // The first block's content would run from 13 to 113, past the 50 bytes kept. The failure
    // shows up only when the next block header is read at 113, so it is reported as a read error
    // and not as truncation.
    save(f, Bytes(frame.begin(), frame.begin() + 50));
    save(g, helloFrame());
    const Listing l = list({f, g}, 2);
    EXPECT_EQ(l.result, 1);
    EXPECT_EQ(l.err, "Error while reading block header \nError while parsing \"" + f + "\" \n");
    // The header's size was counted before the walk failed; the frame itself was not.
    // Totals: 205 content bytes in 68 file bytes.
    EXPECT_EQ(l.out, kHeader + "     0      0     0.05 KB       0.20 KB  4.000   None  " + f + "\n" +
                         "     1      0     0.02 KB       0.00 KB  0.278   QK64  " + g + "\n" + kRule +
                         "     1      0     0.07 KB       0.20 KB  3.015         2 files\n");
}

TEST(FioListFiles, FrameErrors)
{
    ScratchDir dir;
    // Whether the size columns are filled depends on how far parsing got: a decoded header
    // supplies the 5 bytes even if a block then fails (5 / 14 = 0.357, 5 / 6 = 0.833), while an
    // undecodable header leaves them blank.
    struct Case {
        const char* name;
        Bytes bytes;
        std::string err;
        std::string line;  // table line before the name
    } const cases[] = {
        {"reserved-block",
         FrameBuilder({.contentSize = 5, .singleSegment = true}).block(3, 5, true, bytesOf("hello")).build(),
         "Error: unsupported block type \n", "     0      0     0.01 KB       0.00 KB  0.357   None  "},
        {"reserved-bit",
         FrameBuilder({.contentSize = 5, .singleSegment = true, .extraDescriptorBits = 0x08}).raw("hello", true).build(),
         "Error: could not decode frame header \n", "     0      0     0.01 KB" + kNoSize + " None  "},
        // Magic and a descriptor announcing an 18-byte header, in an 8-byte file.
        {"short-header", bytesOf("\x28\xB5\x2F\xFD\xC3\x58\x01\x02"), "Error: could not decode frame header \n",
         "     0      0     0.01 KB" + kNoSize + " None  "},
        // The header promises a block that is not there.
        {"no-block", FrameBuilder({.contentSize = 5, .singleSegment = true}).build(),
         "Error while reading block header \n", "     0      0     0.01 KB       0.00 KB  0.833   None  "},
    };
    for (const Case& c : cases) {
        const std::string f = dir / c.name;
        save(f, c.bytes);
        const Listing l = list({f}, 2);
        EXPECT_EQ(l.result, 1) << c.name;
        // Each frame error is followed by a second message naming the file, since the first one
        // does not say where it happened.
        EXPECT_EQ(l.err, c.err + "Error while parsing \"" + f + "\" \n") << c.name;
        EXPECT_EQ(l.out, kHeader + c.line + f + "\n") << c.name;
    }
}

TEST(FioListFiles, NamesThatAreNotFiles)
{
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    const std::string d = dir / "d", missing = dir / "missing";
    Listing l = list({d, missing}, 2);
    EXPECT_EQ(l.result, 1);
    // A directory and a missing path get the same message, and the first does not stop the second
    // from being checked.
    EXPECT_EQ(l.err, "Error : " + d + " is not a file \nError : " + missing + " is not a file \n");
    // Totals are printed even when nothing could be added; the ratio of 0 to 0 bytes must come out
    // as 0.000, not as a NaN.
    EXPECT_EQ(l.out, kHeader + kRule + "     0      0     0.00 KB       0.00 KB  0.000   QK64  0 files\n");
    l = list({d}, 3);
    EXPECT_EQ(l.out, "\n");
}

TEST(FioListFiles, StandardInputIsRefused)
{
    // One standard input marker among ordinary names refuses the whole list. The absence of any
    // message about "a.vrn" shows that the check precedes the work on files.
    Listing l = list({"a.vrn", stdinMarker}, 2);
    EXPECT_EQ(l.result, 1);
    EXPECT_EQ(l.out, "") << "refused before the header";
    EXPECT_EQ(l.err, "vorn: --list does not support reading from standard input \n");

    // No names at all, with standard input not a terminal.
    const int saved = dup(0);
    // Replacing descriptor 0 makes the outcome independent of whether the tests are started from a
    // terminal.
    const int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    l = list({}, 2);
    // Restored before the expectations, so that later tests in this process get their own standard
    // input back.
    dup2(saved, 0);
    close(saved);
    close(devnull);
    EXPECT_EQ(l.result, 1);
    EXPECT_EQ(l.out, "");
    // With no names both messages appear, the refusal first.
    EXPECT_EQ(l.err, "vorn: --list does not support reading from standard input \nNo files given \n");
}

TEST(FioListFiles, MessagesIgnoreTheFrontEndLevelButNotTheFileLevel)
{
    // -q lowers the front end's level only; the file-processing level keeps its 2.
    ScratchDir dir;
    const std::string f = dir / "three";
    save(f, bytesOf("abc"));
    Listing l = list({f}, 1);
    EXPECT_EQ(l.err, "Error: reached end of file with incomplete frame \n");
    const int saved = g_fioDisplayLevel;
    // The level is a global shared by the whole process, so it is changed for this one call and
    // put back before anything is checked.
    g_fioDisplayLevel = 0;
    l = list({f}, 1);
    g_fioDisplayLevel = saved;
    EXPECT_EQ(l.err, "");
    // Silencing the message does not hide the failure: the result is still 1.
    EXPECT_EQ(l.result, 1);
}
