// signals - removing a partial output on SIGINT, and a stack trace when the program crashes.
#include <execinfo.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_walk.h"

// ------------------------------------------------------------------ interrupt
//
// The registered name is copied into a fixed buffer, so the handler never reads memory that the
// main thread might be freeing; a name that does not fit (it could not have been opened anyway)
// is referenced in place. The handler may run on any thread.

static char g_partialName[PATH_MAX + 1];
static std::atomic<const char*> g_partialOutput{nullptr};

static void FIO_onInterrupt(int sig)
{
    signal(sig, SIG_IGN);
    const char* name = g_partialOutput.load();
    if (name != nullptr) (void)std::remove(name);
    (void)!write(STDERR_FILENO, "\n", 1);
    _exit(2);  // async-signal-safe: the stdio buffers may be mid-update
}

void FIO_registerPartialOutput(const char* dstFileName)
{
    g_partialOutput.store(nullptr);
    const size_t length = std::strlen(dstFileName);
    if (length < sizeof g_partialName) {
        std::memcpy(g_partialName, dstFileName, length + 1);
        g_partialOutput.store(g_partialName);
    } else {
        g_partialOutput.store(dstFileName);
    }
    signal(SIGINT, FIO_onInterrupt);
}

void FIO_clearPartialOutput()
{
    signal(SIGINT, SIG_DFL);
    g_partialOutput.store(nullptr);
}

// ---------------------------------------------------------------------- crash

static const char* crashSignalName(int sig)
{
    switch (sig) {
    case 2: return "SIGINT";
    case 4: return "SIGILL";
    case 6: return "SIGABRT";
    case 8: return "SIGFPE";
    case 11: return "SIGSEGV";
    default: return "UNKNOWN";
    }
}

static void FIO_onCrash(int sig)
{
    std::fprintf(stderr, "Caught %s signal, printing stack:\n", crashSignalName(sig));
    void* addresses[50];
    const int count = backtrace(addresses, 50);
    if (count == 0) {
        std::fprintf(stderr, "\n");
        return;
    }
    char** symbols = backtrace_symbols(addresses, count);
    if (symbols != nullptr) {
        // Frames 0 and 1 are this handler and the signal trampoline.
        for (int i = 2; i < count; ++i) std::fprintf(stderr, "%s\n", symbols[i]);
        std::free(symbols);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void FIO_installCrashHandler()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = FIO_onCrash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // one-shot: a fault inside the handler ends the process
    for (int sig : {SIGABRT, SIGFPE, SIGILL, SIGSEGV, SIGBUS}) sigaction(sig, &action, nullptr);
}
