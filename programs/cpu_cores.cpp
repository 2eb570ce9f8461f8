// cpu_cores - number of physical processor cores from sysconf and /proc/cpuinfo.
//
// sysconf counts logical processors. /proc/cpuinfo gives, per package, "siblings" (logical
// processors) and "cpu cores" (physical cores); their quotient is the hyper-threading ratio,
// and the online count divided by it is the physical core count. A file that reports fewer
// siblings than cores (a quotient of 0) or a count that would round to zero is treated as
// having no hyper-threading / one core, so the result is never 0 and nothing divides by 0.
#include "cpu_cores.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

unsigned physicalCoresFromCpuinfo(std::FILE* cpuinfo, long onlineProcessors) {
    if (onlineProcessors <= 0) return 1;
    long ratio = 1;
    long siblings = 0;
    long cores = 0;
    char line[80];  // lines are read 79 characters at a time
    for (;;) {
        if (std::fgets(line, sizeof line, cpuinfo) == nullptr) {
            if (std::ferror(cpuinfo)) {
                ratio = 1;
            } else if (siblings > 0 && cores > 0) {
                ratio = siblings / cores;
            }
            break;
        }
        bool const isSiblings = std::strncmp(line, "siblings", 8) == 0;
        bool const isCores = std::strncmp(line, "cpu cores", 9) == 0;
        if (!isSiblings && !isCores) continue;
        const char* colon = std::strchr(line, ':');
        if (colon == nullptr) {  // a malformed line ends the scan
            ratio = 1;
            break;
        }
        long const value = std::strtol(colon + 1, nullptr, 10);
        if (isSiblings) siblings = value; else cores = value;
    }
    if (ratio < 1) ratio = 1;
    long const result = onlineProcessors / ratio;
    return result < 1 ? 1u : unsigned(result);
}

unsigned detectPhysicalCores() {
    static unsigned cached = 0;
    if (cached != 0) return cached;
    long const online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online <= 0) {
        cached = 1;
        return cached;
    }
    std::FILE* f = std::fopen("/proc/cpuinfo", "r");
    if (f == nullptr) {
        cached = unsigned(online);
        return cached;
    }
    cached = physicalCoresFromCpuinfo(f, online);
    std::fclose(f);
    return cached;
}
