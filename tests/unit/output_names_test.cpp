// output_names_test - output names derived from input names for compression and decompression lists.
#include <string>

#include <gtest/gtest.h>

#include "fileio/fio_compress.h"
#include "fileio/fio_decompress.h"
#include "fio_test_support.h"

namespace {

// One row of the decompression table. A null outDir leaves the input's own directory in the
// result, while a given one replaces it.
struct DstNameCase {
    const char* input;
    const char* outDir;
    const char* expected;  // nullptr: the name is refused
};

class DecompressedName : public ::testing::TestWithParam<DstNameCase> {};

// Runs each row down one of two paths: a refused name must come back null with the full warning,
// and a derived name must come back with nothing printed at all.
TEST_P(DecompressedName, Derived)
{
    const DstNameCase& c = GetParam();
    // Capturing descriptor 2, standard error, has to begin before the call below, or the warning
    // would be missed.
    fiotest::Capture err(2);
    const char* name = FIO_determineDstName(c.input, c.outDir);
    const std::string messages = err.text();
    if (c.expected == nullptr) {
        EXPECT_EQ(name, nullptr);
        // The whole text is compared, so any rewording of the warning has to be repeated here. It
        // names the input as the caller gave it.
        EXPECT_EQ(messages, std::string("vorn: ") + c.input +
                                ": unknown suffix (.vrn/.tvrn expected). Can't derive the output file name. "
                                "Specify it with -o dstFileName. Ignoring.\n");
    } else {
        // A fatal check, so a name refused by mistake ends the case here and the comparisons below
        // do not add failures of their own.
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, c.expected);
        EXPECT_EQ(messages, "");
    }
}

// Only the last suffix goes, so x.vrn.vrn becomes x.vrn, and .tvrn turns into .tar. A bare suffix
// is refused because no name would be left, and matching is case-sensitive. With an output
// directory, a/b/c.vrn and out give out/c, and the slash in out/ is not doubled.
INSTANTIATE_TEST_SUITE_P(Cases, DecompressedName,
                         ::testing::Values(DstNameCase{"x.vrn", nullptr, "x"},
                                           DstNameCase{"x.tvrn", nullptr, "x.tar"},
                                           DstNameCase{"dir/a.b.vrn", nullptr, "dir/a.b"},
                                           DstNameCase{"x.vrn.vrn", nullptr, "x.vrn"},
                                           DstNameCase{"x.tar.vrn", nullptr, "x.tar"},
                                           DstNameCase{"x.txt", nullptr, nullptr},
                                           DstNameCase{"x", nullptr, nullptr},
                                           DstNameCase{".vrn", nullptr, nullptr},
                                           DstNameCase{".tvrn", nullptr, nullptr},
                                           DstNameCase{"x.VRN", nullptr, nullptr},
                                           DstNameCase{"x.vrnx", nullptr, nullptr},
                                           DstNameCase{"x.tgz", nullptr, nullptr},
                                           DstNameCase{"a/b/c.vrn", "out", "out/c"},
                                           DstNameCase{"a/b/c.tvrn", "out/", "out/c.tar"},
                                           DstNameCase{"c.vrn", "o", "o/c"}));

// One row of the compression table. It has no refused case, so expected is always a real string.
struct CNameCase {
    const char* input;
    const char* outDir;
    const char* suffix;
    const char* expected;
};

class CompressedName : public ::testing::TestWithParam<CNameCase> {};

TEST_P(CompressedName, Derived)
{
    const CNameCase& c = GetParam();
    EXPECT_STREQ(FIO_determineCompressedName(c.input, c.outDir, c.suffix), c.expected);
}

// The suffix is appended after any extension already there, so a.txt becomes a.txt.vrn. An output
// directory replaces the whole input path up to the last slash.
INSTANTIATE_TEST_SUITE_P(Cases, CompressedName,
                         ::testing::Values(CNameCase{"a", nullptr, ".vrn", "a.vrn"},
                                           CNameCase{"dir/a.txt", nullptr, ".vrn", "dir/a.txt.vrn"},
                                           CNameCase{"a/b/c.txt", "out", ".vrn", "out/c.txt.vrn"},
                                           CNameCase{"c", "out/", ".gz", "out/c.gz"}));

// The name buffer is shared by all inputs of a list: a long name after a short one must grow it,
// and a short one after a long one must not keep the long tail.
TEST(OutputNameBuffer, GrowsAndIsReused)
{
    // This is 704 characters long, so the compressed name below needs 708 plus the terminator.
    // Each result is checked before the next call, which may overwrite it.
    const std::string longName = std::string(700, 'n') + ".vrn";
    EXPECT_STREQ(FIO_determineCompressedName("s", nullptr, ".vrn"), "s.vrn");
    EXPECT_EQ(std::string(FIO_determineCompressedName(longName.c_str(), nullptr, ".vrn")), longName + ".vrn");
    EXPECT_STREQ(FIO_determineCompressedName("t", nullptr, ".vrn"), "t.vrn");

    EXPECT_STREQ(FIO_determineDstName("s.vrn", nullptr), "s");
    EXPECT_EQ(std::string(FIO_determineDstName(longName.c_str(), nullptr)), std::string(700, 'n'));
    // At 905 characters this derives a 904-character name, longer than the 700 just produced, so
    // the space must suffice for a second, larger size too.
    const std::string longTar = std::string(900, 'm') + ".tvrn";
    EXPECT_EQ(std::string(FIO_determineDstName(longTar.c_str(), nullptr)), std::string(900, 'm') + ".tar");
    EXPECT_STREQ(FIO_determineDstName("t.tvrn", nullptr), "t.tar");
}

struct SuffixCase {
    const char* name;
    bool compressed;
};

// gtest would print the struct's bytes, padding included.
void PrintTo(const SuffixCase& c, std::ostream* os) { *os << c.name << (c.compressed ? " (compressed)" : ""); }

class CompressedSuffix : public ::testing::TestWithParam<SuffixCase> {};

TEST_P(CompressedSuffix, Recognised)
{
    EXPECT_EQ(FIO_hasCompressedSuffix(GetParam().name), GetParam().compressed) << GetParam().name;
}

// The suffix must end the file name itself and follow a non-empty stem: d.gz/x has it only in the
// directory, and .vrn has no stem. x.tgz counts as compressed here, although the table for derived
// names above refuses it.
INSTANTIATE_TEST_SUITE_P(Cases, CompressedSuffix,
                         ::testing::Values(SuffixCase{"x.vrn", true}, SuffixCase{"x.tar.vrn", true},
                                           SuffixCase{"x.tvrn", true}, SuffixCase{"x.tgz", true},
                                           SuffixCase{"x.gz", true}, SuffixCase{"x.lzma", true},
                                           SuffixCase{"x.xz", true}, SuffixCase{"x.txz", true},
                                           SuffixCase{"x.qp7", true}, SuffixCase{"x.tqp7", true},
                                           SuffixCase{".vrn", false}, SuffixCase{"x", false},
                                           SuffixCase{"x.vrn2", false}, SuffixCase{"x.zip", false},
                                           SuffixCase{"d.gz/x", false}));

}  // namespace
