// file_walk.h - input lists: symbolic links, directory expansion, name collisions, signals.
#pragma once

// Display level of the directory walker; the front end copies its displayLevel here before
// filtering links. Its messages go to standard error.
extern int g_walkDisplayLevel;

// Removes symbolic links from the list, in place, unless keepSymlinks; a link to a named pipe
// is kept. Each dropped name is reported on displayStream at displayLevel >= 2. Returns the
// new count.
unsigned FIO_dropSymlinks(const char** names, unsigned count, int keepSymlinks);

// Expands directories recursively into a new list. On success returns the new
// list (names point into *storage, which the caller frees with
// FIO_freeExpandedList) and updates *count; returns nullptr when nothing could
// be expanded, and the caller keeps its list.
const char** FIO_expandDirectories(const char** names, unsigned* count, int keepSymlinks, char** storage);
void FIO_freeExpandedList(const char** list, char* storage);

// Reports output names that would collide with --output-dir-flat; 0, or 1 when it could not check.
int FIO_checkNameCollisions(const char** names, unsigned count);

// Installs the crash handler (stack trace on SIGABRT, SIGFPE, SIGILL, SIGSEGV, SIGBUS).
void FIO_installCrashHandler();
// Registers the destination being written: SIGINT removes it and exits with status 2.
void FIO_registerPartialOutput(const char* dstFileName);
// Forgets the registered destination and restores the default SIGINT action.
void FIO_clearPartialOutput();
