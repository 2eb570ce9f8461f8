// fuzz_cli_args - reads a fuzzer-made command line with the front end's option parser.
//
// Layout of the input: byte 0 picks the invocation name; the rest is the argument list, the
// arguments separated by zero bytes (at most 24 arguments of at most 80 characters). The run
// parses the line and then works out what the operation would use (level ranges, level and
// training parameters), all without touching files. Lines with a digit run longer than 3 are
// skipped: a number beyond 32 bits ends the process by design ("numeric value too large"), and
// no 3-digit number with a K or M suffix reaches that.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_options.h"
#include "display.h"

namespace {

const char* const kInvocationNames[] = {"vorn",  "vornmt", "vorncat", "unvorn", "zcat",    "gzip",
                                        "gunzip", "gzcat", "lzma",    "unlzma", "xz",      "unxz",
                                        "qp7",   "unqp7", "unvorn.exe", "/usr/bin/vornmt"};

bool hasLongNumber(const uint8_t* data, size_t size) {
    size_t run = 0;
    for (size_t i = 0; i < size; ++i) {
        run = (data[i] >= '0' && data[i] <= '9') ? run + 1 : 0;
        if (run > 3) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || hasLongNumber(data, size)) return 0;
    std::vector<std::string> args;
    args.emplace_back(kInvocationNames[data[0] % (sizeof kInvocationNames / sizeof *kInvocationNames)]);
    std::string current;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(char(data[i]));
        }
        if (args.size() > 24 || current.size() > 80) return 0;
    }
    if (size > 1) args.push_back(current);

    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    int const argc = int(args.size());

    // The parser's texts (help, usage, errors) go to a sink so that the fuzzer's own output stays
    // readable. Only the streams are swapped: sanitizer reports write to descriptor 2 directly.
    static FILE* const sink = std::fopen("/dev/null", "w");
    FILE* const savedOut = stdout;
    FILE* const savedErr = stderr;
    if (sink) stdout = stderr = sink;
    displayLevel = 2;
    displayStream = stderr;  // as at program start; help and version switch it to standard output

    FIO_Preferences prefs;
    std::vector<const char*> names(size_t(argc) + 1, nullptr);
    names[0] = stdinMarker;
    CliSettings s;
    s.prefs = &prefs;
    s.names = names.data();
    s.programName = programBaseName(argv[0]);
    applyInvocationName(s);
    int const status = parseCommandLine(s, argc, argv.data());
    if (status == CLI_CONTINUE) {
        if (s.nameCount > unsigned(argc)) std::abort();
        int first = 0, last = 0;
        benchLevelRange(s, &first, &last);
        fillBenchParams(s);
        (void)levelParamsOf(s);
        (void)finalizeParamsOf(s);
    }
    stdout = savedOut;
    stderr = savedErr;
    return 0;
}
