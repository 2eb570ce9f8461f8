// fio_test_support.h - scratch folders, file helpers and capture of standard output/error for file-processing tests.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace fiotest {

// A fresh directory under TMPDIR, removed with everything in it at the end of the test.
class ScratchDir {
public:
    ScratchDir()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorn-fio.XXXXXX";
        char buf[4096];
        std::snprintf(buf, sizeof buf, "%s", pattern.c_str());
        if (mkdtemp(buf) == nullptr) std::abort();
        path_ = buf;
    }
    ~ScratchDir()
    {
        std::string cmd = "rm -rf '" + path_ + "'";
        (void)!std::system(cmd.c_str());
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline void writeFile(const std::string& name, const std::string& content)
{
    FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

inline std::string readFile(const std::string& name)
{
    std::string out;
    FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) return "<missing>";
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

inline bool exists(const std::string& name)
{
    struct stat st;
    return lstat(name.c_str(), &st) == 0;
}

inline mode_t modeOf(const std::string& name)
{
    struct stat st;
    if (stat(name.c_str(), &st) != 0) return (mode_t)-1;
    return st.st_mode & 07777;
}

// Redirects one standard descriptor (1 or 2) into a file for its lifetime; text() returns what
// was written so far. The matching stdio stream is flushed around the redirection.
class Capture {
public:
    explicit Capture(int fd) : fd_(fd)
    {
        char name[] = "/tmp/vorn-capture.XXXXXX";
        tmp_ = mkstemp(name);
        unlink(name);
        flush();
        saved_ = dup(fd_);
        dup2(tmp_, fd_);
    }
    ~Capture() { restore(); close(tmp_); }
    std::string text()
    {
        flush();
        std::string out;
        off_t end = lseek(tmp_, 0, SEEK_END);
        out.resize((size_t)end);
        if (end > 0) (void)!pread(tmp_, out.data(), (size_t)end, 0);
        return out;
    }
    void restore()
    {
        if (saved_ < 0) return;
        flush();
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
    }

private:
    void flush() { std::fflush(fd_ == 1 ? stdout : stderr); }
    int fd_;
    int tmp_ = -1;
    int saved_ = -1;
};

}  // namespace fiotest
