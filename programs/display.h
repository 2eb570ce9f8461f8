// display.h - the program's message streams and display-level tests.
#pragma once

#include <cstdio>

// 0 silent, 1 errors, 2 warnings/summaries/progress (default), 3 info, 4 details, 5+ traces.
extern int displayLevel;
// Standard error, or standard output once help or version was asked for.
extern FILE* displayStream;

#define DISPLAY(...) std::fprintf(stderr, __VA_ARGS__)
#define DISPLAYOUT(...) std::fprintf(displayStream, __VA_ARGS__)
#define DISPLAYLEVEL(l, ...) do { if (displayLevel >= (l)) DISPLAY(__VA_ARGS__); } while (0)
#define DISPLAYOUTLEVEL(l, ...) do { if (displayLevel >= (l)) DISPLAYOUT(__VA_ARGS__); } while (0)
