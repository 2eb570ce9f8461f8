// file_attrs - copying a source's modification time, owner, group and permissions onto its result.
#include "file_attrs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

void FIO_copyAttributes(const char* dstFileName, const struct stat* srcStat)
{
    struct stat dst;
    if (stat(dstFileName, &dst) != 0 || !S_ISREG(dst.st_mode)) return;

    // Access time untouched; modification time in whole seconds.
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = srcStat->st_mtime;
    times[1].tv_nsec = 0;
    (void)utimensat(AT_FDCWD, dstFileName, times, 0);

    // Owner before mode: a chown by a non-root user may clear set-id bits, which the chmod restores.
    (void)!chown(dstFileName, srcStat->st_uid, srcStat->st_gid);
    (void)chmod(dstFileName, srcStat->st_mode & 07777);
    errno = 0;
}
