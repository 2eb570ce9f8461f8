// signals_test - SIGINT removes the registered partial output (status 2); the crash handler prints a stack.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "fileio/file_walk.h"
#include "fio_test_support.h"

using fiotest::ScratchDir;
using fiotest::writeFile;

TEST(FioInterrupt, RemovesRegisteredOutputAndExitsWith2)
{
    ScratchDir dir;
    const std::string partial = dir / "a.vrn";
    writeFile(partial, "half a frame");
    EXPECT_EXIT(
        {
            FIO_registerPartialOutput(partial.c_str());
            raise(SIGINT);
            std::exit(0);  // not reached
        },
        testing::ExitedWithCode(2), "^\n$");
    EXPECT_FALSE(fiotest::exists(partial));
}

TEST(FioInterrupt, RegistrationIsACopyAndClearingRestoresDefault)
{
    ScratchDir dir;
    const std::string first = dir / "first.vrn", second = dir / "second.vrn";
    writeFile(first, "1");
    writeFile(second, "2");
    EXPECT_EXIT(
        {
            std::string name = first;
            FIO_registerPartialOutput(name.c_str());
            name.assign(name.size(), 'z');  // the caller's buffer changes; the registration must not
            raise(SIGINT);
        },
        testing::ExitedWithCode(2), "");
    EXPECT_FALSE(fiotest::exists(first));

    // After the output is closed, an interrupt kills the process and leaves the finished file.
    EXPECT_EXIT(
        {
            FIO_registerPartialOutput(second.c_str());
            FIO_clearPartialOutput();
            raise(SIGINT);
            std::exit(0);
        },
        testing::KilledBySignal(SIGINT), "");
    EXPECT_TRUE(fiotest::exists(second));
}

namespace {
[[gnu::noinline]] void crashWith(int sig)
{
    FIO_installCrashHandler();
    raise(sig);
}
}  // namespace

TEST(FioCrashHandler, PrintsSignalLineAndStackThenDiesOfTheSignal)
{
    struct Case {
        int sig;
        const char* name;
    } const cases[] = {
        {SIGSEGV, "SIGSEGV"},
        {SIGABRT, "SIGABRT"},
        {SIGFPE, "SIGFPE"},
        {SIGILL, "SIGILL"},
        {SIGBUS, "UNKNOWN"},
    };
    for (const Case& c : cases) {
        // The signal line, then at least one stack line.
        const std::string pattern = std::string("^Caught ") + c.name + " signal, printing stack:\n.+\n";
        EXPECT_EXIT(crashWith(c.sig), testing::KilledBySignal(c.sig), pattern) << c.name;
    }
}

TEST(FioCrashHandler, RealFaultIsReported)
{
    EXPECT_EXIT(
        {
            FIO_installCrashHandler();
            // A page that may not be touched: a real fault, not one the sanitizers report first.
            void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            *(volatile int*)page = 1;
        },
        testing::KilledBySignal(SIGSEGV), "^Caught SIGSEGV signal, printing stack:\n");
}
