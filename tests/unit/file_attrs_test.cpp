// file_attrs_test - modification time, owner, group and permissions copied onto a result.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "fileio/file_attrs.h"
#include "fio_test_support.h"

using fiotest::ScratchDir;
using fiotest::writeFile;

// Checks what FIO_copyAttributes carries from a stat record to a destination path, and that a
// directory or an absent name is left as it was. Each test builds real files in a scratch folder,
// takes the source's stat, makes the call and then inspects the destination.
TEST(FioCopyAttributes, MtimeInSecondsModeAndOwnerAccessTimeKept)
{
    ScratchDir dir;
    const std::string src = dir / "src", dst = dir / "dst";
    writeFile(src, "source");
    writeFile(dst, "result");
    ASSERT_EQ(chmod(src.c_str(), 0754), 0);
    const struct timespec srcTimes[2] = {{1000000000, 0}, {1234567890, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, src.c_str(), srcTimes, 0), 0);
    // These times differ from the source's, so a kept access time (1500000000) can be told from a
    // copied one (1000000000).
    const struct timespec dstTimes[2] = {{1500000000, 123}, {1600000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dst.c_str(), dstTimes, 0), 0);
    // Giving a file to another owner needs root. Without it both files already share owner and
    // group, and the checks below still hold.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(src.c_str(), 4321, 8765), 0);
    }

    struct stat srcStat;
    ASSERT_EQ(stat(src.c_str(), &srcStat), 0);
    // A stale value is planted so that the zero found after the call proves a reset.
    errno = EINVAL;
    FIO_copyAttributes(dst.c_str(), &srcStat);
    EXPECT_EQ(errno, 0) << "the error indicator is cleared";

    struct stat got;
    ASSERT_EQ(stat(dst.c_str(), &got), 0);
    EXPECT_EQ(got.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(got.st_mtim.tv_nsec, 0) << "whole seconds only";
    EXPECT_EQ(got.st_atim.tv_sec, 1500000000) << "access time untouched";
    EXPECT_EQ(got.st_atim.tv_nsec, 123);
    EXPECT_EQ(got.st_mode & 07777, 0754u);
    EXPECT_EQ(got.st_uid, srcStat.st_uid);
    EXPECT_EQ(got.st_gid, srcStat.st_gid);
}

TEST(FioCopyAttributes, OnlyRegularDestinationsAreTouched)
{
    ScratchDir dir;
    const std::string src = dir / "src", sub = dir / "sub";
    writeFile(src, "source");
    ASSERT_EQ(chmod(src.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    struct stat srcStat;
    ASSERT_EQ(stat(src.c_str(), &srcStat), 0);

    // The source mode 0600 differs from the directory's 0755, so a change of permissions would
    // show.
    FIO_copyAttributes(sub.c_str(), &srcStat);
    EXPECT_EQ(fiotest::modeOf(sub), 0755u);
    FIO_copyAttributes((dir / "missing").c_str(), &srcStat);  // nothing to do, no crash
    EXPECT_FALSE(fiotest::exists(dir / "missing"));
}
