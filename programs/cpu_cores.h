// cpu_cores.h - number of physical processor cores, for an automatic worker count.
#pragma once

#include <cstdio>

// Online processors divided by the hyper-threading ratio read from /proc/cpuinfo; at least 1.
// The result is computed once and cached for the process.
unsigned detectPhysicalCores();

// The computation behind it: onlineProcessors divided by the ratio "siblings" / "cpu cores"
// found in the cpuinfo text read from f (ratio 1 when missing, malformed or below 1).
unsigned physicalCoresFromCpuinfo(std::FILE* cpuinfo, long onlineProcessors);
