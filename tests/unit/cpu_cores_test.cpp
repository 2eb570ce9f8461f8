// cpu_cores_test - physical core count from the text of /proc/cpuinfo.
#include "cpu_cores.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

unsigned coresFor(const std::string& text, long online) {
    std::string copy = text;
    // An empty text is an empty temporary file: fmemopen of no buffer and size 0 makes the C
    // library write one byte into an allocation of none.
    std::FILE* f = copy.empty() ? std::tmpfile() : fmemopen(copy.data(), copy.size(), "r");
    unsigned const n = physicalCoresFromCpuinfo(f, online);
    std::fclose(f);
    return n;
}

// Four logical processors, two per core, as a two-package file prints them.
const char* const kHyperThreaded =
    "processor\t: 0\nmodel name\t: Example CPU\nsiblings\t: 4\ncore id\t\t: 0\ncpu cores\t: 2\n\n"
    "processor\t: 1\nsiblings\t: 4\ncpu cores\t: 2\n\n";

TEST(CpuCores, RatioOfSiblingsToCores) {
    struct CoreCase {
        const char* what;
        std::string text;
        long online;
        unsigned expected;
    };
    const CoreCase cases[] = {
        {"hyper-threaded", kHyperThreaded, 8, 4},
        {"no hyper-threading", "siblings\t: 8\ncpu cores\t: 8\n", 8, 8},
        {"leading blanks", "siblings :    16\ncpu cores :   4\n", 16, 4},
        {"no such lines", "processor\t: 0\nflags\t\t: fpu\n", 6, 6},
        {"empty file", "", 3, 3},
        {"siblings only", "siblings\t: 4\n", 4, 4},
        {"cores only", "cpu cores\t: 2\n", 4, 4},
        {"line without colon ends the scan", "siblings 4\ncpu cores\t: 1\n", 4, 4},
        {"later values win", "siblings\t: 2\ncpu cores\t: 2\nsiblings\t: 4\ncpu cores\t: 2\n", 8, 4},
        // Fewer siblings than cores would give a ratio of 0: no division by zero, no hyper-threading.
        {"ratio below one", "siblings\t: 2\ncpu cores\t: 8\n", 8, 8},
        {"zero siblings", "siblings\t: 0\ncpu cores\t: 8\n", 8, 8},
        // A ratio above the online count would give 0 cores: at least one is reported.
        {"ratio above online count", "siblings\t: 64\ncpu cores\t: 1\n", 4, 1},
        {"no online processors", kHyperThreaded, 0, 1},
    };
    for (const CoreCase& c : cases) EXPECT_EQ(coresFor(c.text, c.online), c.expected) << c.what;
}

TEST(CpuCores, SystemDetectionIsPlausibleAndCached) {
    unsigned const first = detectPhysicalCores();
    long const online = sysconf(_SC_NPROCESSORS_ONLN);
    EXPECT_GE(first, 1u);
    if (online > 0) {
        EXPECT_LE(long(first), online);
    }
    EXPECT_EQ(detectPhysicalCores(), first);
}

}  // namespace
