// file_attrs.h - copying a source file's attributes onto its result.
#pragma once

#include <sys/stat.h>

// When dstFileName is a regular file: sets its modification time to the source's (whole
// seconds, access time left as it is), its owner and group, and its permission bits
// (mode & 07777), in that order. Failures are ignored and errno is cleared afterwards.
void FIO_copyAttributes(const char* dstFileName, const struct stat* srcStat);
