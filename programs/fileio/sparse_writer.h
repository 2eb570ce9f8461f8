// sparse_writer.h - writing decoded output with holes where it holds runs of zero bytes.
#pragma once

#include <cstddef>
#include <cstdio>

#include "fileio.h"

// Writes buffer to file, seeking forward over runs of zero machine words instead of writing
// them, and returns the count of zero bytes skipped but not yet materialised ("stored skips").
// The count is carried from one call to the next; FIO_writeSparseEnd gives the file its full
// length once the stream is done.
// - test mode: writes nothing and returns 0;
// - sparse mode 0: writes every byte and returns 0;
// - otherwise zeros are tested word by word in segments of 32768 bytes: a segment that is all
//   zero is only counted; a segment with data is written from its first non-zero word to its
//   end (zeros after data are written, not skipped); the last bytes after the final whole word
//   are tested one by one.
// Every failure is fatal: 70 (plain write), 91 (1 GB skip), 92/94 (skip), 93/95 (write).
// A stored count above 1 GB is first reduced by one 1 GB seek, so the 32-bit count cannot wrap
// as long as one call's buffer stays below 3 GB.
unsigned FIO_writeSparse(const FIO_Preferences* prefs, FILE* file, const void* buffer, size_t bufferSize,
                         unsigned storedSkips);

// Materialises the stored skips: seeks storedSkips - 1 bytes and writes one zero byte, so the
// file ends exactly where the data ends. Call only with a non-zero count. Fatal 69 on failure.
void FIO_writeSparseEnd(FILE* file, unsigned storedSkips);
