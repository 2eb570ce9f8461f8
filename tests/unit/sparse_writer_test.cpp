// sparse_writer_test - holes, written zeros, carried skip counts and fatal paths of the sparse writer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "fio_test_support.h"
#include "fileio/sparse_writer.h"

namespace {

using fiotest::ScratchDir;

std::string Z(size_t n) { return std::string(n, '\0'); }
std::string X(size_t n) { return std::string(n, 'x'); }
// A byte the writer never touched: every case writes into a file prefilled with 0xFF, so a
// skipped zero shows as 0xFF and a written zero as 0x00.
std::string S(size_t n) { return std::string(n, '\xFF'); }

constexpr size_t kPrefill = 70000;

struct SparseCase {
    const char* name;
    int sparseMode;
    int testMode;
    std::string input;
    unsigned storedIn;
    unsigned storedOut;
    std::string image;  // expected start of the file
    long long position; // expected file position after the call
};

// gtest would print the struct's bytes, padding included; the name says which case it is.
void PrintTo(const SparseCase& c, std::ostream* os) { *os << c.name; }

class SparseWriterTest : public ::testing::TestWithParam<SparseCase> {};

TEST_P(SparseWriterTest, WritesDataAndSkipsZeroWords)
{
    const SparseCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir / "out";
    fiotest::writeFile(path, S(kPrefill));
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);

    FIO_Preferences prefs;
    prefs.sparseMode = c.sparseMode;
    prefs.testMode = c.testMode;
    const unsigned stored = FIO_writeSparse(&prefs, f, c.input.data(), c.input.size(), c.storedIn);
    std::fflush(f);
    const long long pos = ftello(f);
    std::fclose(f);

    EXPECT_EQ(stored, c.storedOut);
    EXPECT_EQ(pos, c.position);
    const std::string content = fiotest::readFile(path);
    ASSERT_GE(content.size(), c.image.size());
    EXPECT_TRUE(content.compare(0, c.image.size(), c.image) == 0) << "file image differs";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SparseWriterTest,
    ::testing::Values(
        // Two whole zero segments are only counted.
        SparseCase{"ZeroSegmentsStored", 1, 0, Z(65536), 0, 65536, S(65536), 0},
        // Leading zero words become a seek; the zeros after data in the same segment are written.
        SparseCase{"LeadingZerosSkipped", 1, 0, Z(8) + X(8) + Z(8), 0, 0, S(8) + X(8) + Z(8), 24},
        SparseCase{"InnerZerosWritten", 1, 0, X(8) + Z(16) + X(8), 0, 0, X(8) + Z(16) + X(8), 32},
        SparseCase{"PartialWordIsData", 1, 0, Z(16) + "y" + Z(7), 0, 0, S(16) + "y" + Z(7), 24},
        // A count carried in from earlier calls is paid by the seek before the next data.
        SparseCase{"StoredCountSeeksFirst", 1, 0, X(8), 4, 0, S(4) + X(8), 12},
        SparseCase{"ShortZeroBufferAdds", 1, 0, Z(3), 5, 8, S(8), 0},
        // The bytes after the last whole word: leading zeros counted, the rest written.
        SparseCase{"TailLeadingZeroSeeks", 1, 0, X(8) + std::string("\0y\0", 3), 0, 0,
                   X(8) + S(1) + std::string("y\0", 2), 11},
        SparseCase{"TailAllZeroStored", 1, 0, X(8) + Z(3), 0, 3, X(8) + S(3), 8},
        // A zero segment followed by one with data: one seek over the whole segment.
        SparseCase{"SegmentBoundary", 1, 0, Z(32768) + X(8), 0, 0, S(32768) + X(8), 32776},
        SparseCase{"DataSegmentThenZeroSegment", 1, 0, X(8) + Z(32760) + Z(32768) + X(8), 0, 0,
                   X(8) + Z(32760) + S(32768) + X(8), 65544},
        // Forced mode behaves as automatic on a seekable file.
        SparseCase{"ForcedMode", 2, 0, Z(8) + X(8), 0, 0, S(8) + X(8), 16},
        // Sparse mode off writes every zero.
        SparseCase{"ModeOffWritesZeros", 0, 0, Z(16), 7, 0, Z(16), 16},
        // Test mode writes nothing and forgets the count.
        SparseCase{"TestModeWritesNothing", 1, 1, X(8), 7, 0, S(8), 0}),
    [](const ::testing::TestParamInfo<SparseCase>& info) { return std::string(info.param.name); });

TEST(SparseWriterEnd, TrailingZerosGiveExactLength)
{
    ScratchDir dir;
    const std::string path = dir / "out";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    FIO_Preferences prefs;
    unsigned stored = FIO_writeSparse(&prefs, f, "abcdefgh", 8, 0);
    const std::string zeros = Z(65536);
    stored = FIO_writeSparse(&prefs, f, zeros.data(), zeros.size(), stored);
    EXPECT_EQ(stored, 65536u);
    FIO_writeSparseEnd(f, stored);
    std::fclose(f);
    EXPECT_EQ(fiotest::readFile(path), "abcdefgh" + Z(65536));
}

// A stored count near the 32-bit limit must be reduced by a 1 GB seek before more zeros are
// added; without that cap the count wraps and the file comes out 4 GB short.
TEST(SparseWriterEnd, CountAboveOneGigabyteIsCapped)
{
    ScratchDir dir;
    const std::string path = dir / "out";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    FIO_Preferences prefs;
    const std::string zeros = Z(131072);
    const unsigned stored = FIO_writeSparse(&prefs, f, zeros.data(), zeros.size(), 0xFFFF0000u);
    EXPECT_EQ(stored, 0xFFFF0000u - (1u << 30) + 131072u);
    EXPECT_EQ(ftello(f), 1LL << 30);
    std::fclose(f);
}

struct FatalCase {
    const char* name;
    int sparseMode;
    std::string input;
    int code;
    const char* message;
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class SparseWriterFatal : public ::testing::TestWithParam<FatalCase> {};

// Forced sparse output into a pipe cannot seek: every write is preceded by a seek, so the first
// data fails. Writes to a full device fail with the write codes.
TEST_P(SparseWriterFatal, EndsWithItsCode)
{
    const FatalCase& c = GetParam();
    EXPECT_EXIT(
        {
            FILE* f = nullptr;
            if (c.code == 92 || c.code == 94) {
                int fds[2];
                if (pipe(fds) != 0) std::_Exit(100);
                f = fdopen(fds[1], "wb");
            } else {
                f = std::fopen("/dev/full", "wb");
            }
            if (f == nullptr) std::_Exit(101);
            setvbuf(f, nullptr, _IONBF, 0);
            FIO_Preferences prefs;
            prefs.sparseMode = c.sparseMode;
            FIO_writeSparse(&prefs, f, c.input.data(), c.input.size(), 0);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(c.code), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SparseWriterFatal,
    ::testing::Values(FatalCase{"PipeSkip", 2, X(8), 92, "error 92 : Sparse skip error ; try --no-sparse"},
                      FatalCase{"PipeTailSkip", 2, std::string("\0\0y", 3), 94,
                                "error 94 : Sparse skip error ; try --no-sparse"},
                      FatalCase{"FullPlain", 0, X(64), 70, "error 70 : Write error : cannot write decoded block : "},
                      FatalCase{"FullSegment", 1, X(64), 93, "error 93 : Write error : cannot write decoded block : "},
                      FatalCase{"FullTail", 1, X(3), 95,
                                "error 95 : Write error : cannot write decoded end of block : "}),
    [](const ::testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

TEST(SparseWriterEndFatal, PipeCannotSkip)
{
    EXPECT_EXIT(
        {
            int fds[2];
            if (pipe(fds) != 0) std::_Exit(100);
            FILE* f = fdopen(fds[1], "wb");
            FIO_writeSparseEnd(f, 10);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(69), "error 69 : Final skip error \\(sparse file support\\)");
}

}  // namespace
