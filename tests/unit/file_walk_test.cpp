// file_walk_test - dropping symbolic links, expanding directories, name-collision warnings.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display.h"
#include "fileio/file_walk.h"
#include "fio_test_support.h"

using fiotest::Capture;
using fiotest::ScratchDir;
using fiotest::writeFile;

namespace {

// Exercises three steps on a list of input names: dropping symbolic links in place, replacing
// directories by the files below them, and warning about equal file names. The tests build small
// trees in a scratch folder, run one step and compare both the resulting names and the text
// captured from standard error. Display levels and the output stream are process-wide, so this
// guard saves them when constructed and puts them back when the test ends; it has to exist before
// a test changes them.
struct DisplayGuard {
    int level = displayLevel;
    int walkLevel = g_walkDisplayLevel;
    FILE* stream = displayStream;
    ~DisplayGuard()
    {
        displayLevel = level;
        g_walkDisplayLevel = walkLevel;
        displayStream = stream;
    }
};

std::vector<std::string> toStrings(const char** list, unsigned count)
{
    return std::vector<std::string>(list, list + count);
}

// Expands and returns the resulting names (empty when the expansion kept the original list).
std::vector<std::string> expand(std::vector<std::string> names, int keepSymlinks, unsigned* countOut = nullptr)
{
    std::vector<const char*> ptrs;
    // The pointers borrow from names, which stays alive and unmodified until this function
    // returns.
    for (const std::string& n : names) ptrs.push_back(n.c_str());
    unsigned count = (unsigned)ptrs.size();
    char* storage = nullptr;
    const char** list = FIO_expandDirectories(ptrs.data(), &count, keepSymlinks, &storage);
    // Stored before the null check, so a caller can also see the count when no new list was made.
    if (countOut) *countOut = count;
    if (list == nullptr) return {};
    EXPECT_EQ(list[count], nullptr) << "spare entry";
    // The names are copied into strings before the list and its storage are released, so the
    // result does not point into freed memory.
    std::vector<std::string> out = toStrings(list, count);
    FIO_freeExpandedList(list, storage);
    return out;
}

}  // namespace

TEST(FioDropSymlinks, DropsLinksButKeepsPipesAndUnknownNames)
{
    DisplayGuard guard;
    displayLevel = 2;
    displayStream = stderr;
    ScratchDir dir;
    writeFile(dir / "file", "x");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Link targets are relative and resolve against the link's own folder: toFile reaches a
    // regular file, toFifo a pipe, and dangling nothing.
    ASSERT_EQ(symlink("file", (dir / "toFile").c_str()), 0);
    ASSERT_EQ(symlink("fifo", (dir / "toFifo").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);

    // Links to drop stand between names to keep, so the survivors must move forward in the array
    // without changing order.
    const std::string names[] = {dir / "toFile", dir / "file", dir / "missing", dir / "toFifo", dir / "dangling", dir / "fifo"};
    const char* ptrs[6];
    for (int i = 0; i < 6; ++i) ptrs[i] = names[i].c_str();

    {  // -f keeps everything
        // The keeping call comes first because the dropping call below rewrites ptrs.
        Capture err(2);
        EXPECT_EQ(FIO_dropSymlinks(ptrs, 6, 1), 6u);
        EXPECT_EQ(err.text(), "");
    }
    Capture err(2);
    const unsigned kept = FIO_dropSymlinks(ptrs, 6, 0);
    // A link that leads to a pipe survives, and so does a missing name, which is not a link. The
    // link to a regular file and the dangling one go, leaving 4 of 6.
    EXPECT_EQ(toStrings(ptrs, kept),
              (std::vector<std::string>{dir / "file", dir / "missing", dir / "toFifo", dir / "fifo"}));
    EXPECT_EQ(err.text(), "Warning : " + (dir / "toFile") + " is a symbolic link, ignoring\n"
                          "Warning : " + (dir / "dangling") + " is a symbolic link, ignoring\n");

    // Below level 2 the links are still dropped, silently.
    displayLevel = 1;
    // Built from names again, since ptrs was compacted by the call above.
    const char* again[] = {names[0].c_str(), names[1].c_str()};
    Capture quiet(2);
    EXPECT_EQ(FIO_dropSymlinks(again, 2, 0), 1u);
    EXPECT_EQ(quiet.text(), "");
}

TEST(FioExpandDirectories, WalksTreeSkippingLinksUnlessKept)
{
    DisplayGuard guard;
    displayLevel = 2;
    g_walkDisplayLevel = 2;
    ScratchDir dir;
    const std::string d = dir / "d";
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((d + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((d + "/sub/empty").c_str(), 0755), 0);
    writeFile(d + "/a", "1");
    writeFile(d + "/sub/b", "2");
    writeFile(d + "/sub/c", "3");
    ASSERT_EQ(symlink("a", (d + "/link").c_str()), 0);
    writeFile(dir / "top", "4");

    Capture err(2);
    std::vector<std::string> got = expand({dir / "top", d}, 0);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], dir / "top") << "command-line order comes first";
    // The order in which a directory yields its entries is not fixed, so everything after the
    // command-line name is sorted before comparing. The assertion above keeps begin() + 1 valid.
    std::sort(got.begin() + 1, got.end());
    EXPECT_EQ(got, (std::vector<std::string>{dir / "top", d + "/a", d + "/sub/b", d + "/sub/c"}));
    // Read before the second expansion, whose output would land in the same capture.
    EXPECT_EQ(err.text(), "Warning : " + d + "/link is a symbolic link, ignoring\n");

    got = expand({d}, 1);
    std::sort(got.begin(), got.end());
    // A kept link is listed under its own name, not its target's, and the empty subdirectory adds
    // nothing in either run.
    EXPECT_EQ(got, (std::vector<std::string>{d + "/a", d + "/link", d + "/sub/b", d + "/sub/c"}));
}

TEST(FioExpandDirectories, NothingFoundKeepsTheOriginalList)
{
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "empty").c_str(), 0755), 0);
    unsigned count = 0;
    // An empty vector stands for the null return here: the caller goes on using its own list,
    // whose single entry is still the directory.
    EXPECT_TRUE(expand({dir / "empty"}, 0, &count).empty());
    EXPECT_EQ(count, 1u) << "the count is left alone";
}

TEST(FioExpandDirectories, GrowsPastItsFirstBufferAndDropsNoName)
{
    ScratchDir dir;
    const std::string d = dir / "many";
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    std::vector<std::string> expected;
    for (int i = 0; i < 400; ++i) {  // 400 names of ~70 bytes: several times the 8192-byte start
        const std::string name = d + "/file-with-a-rather-long-name-number-" + std::to_string(i);
        writeFile(name, "");
        expected.push_back(name);
    }
    // A command-line name longer than one growth step still reaches the operation, which can report it.
    const std::string longName(10000, 'n');
    expected.push_back(longName);

    std::vector<std::string> got = expand({d, longName}, 0);
    ASSERT_EQ(got.size(), expected.size());
    // Checked before sorting: the last command-line name must follow all 400 names found in the
    // directory.
    EXPECT_EQ(got.back(), longName);
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

TEST(FioExpandDirectories, ListsEntriesAtLevel4)
{
    DisplayGuard guard;
    ScratchDir dir;
    writeFile(dir / "one", "");
    writeFile(dir / "two", "");
    displayLevel = 4;
    Capture err(2);
    // Only the printed listing matters here, so the returned names are ignored. Each line is the
    // zero-based index followed by the name.
    expand({dir / "one", dir / "two"}, 0);
    EXPECT_EQ(err.text(), "0 " + (dir / "one") + "\n1 " + (dir / "two") + "\n");
}

TEST(FioCheckNameCollisions, WarnsOncePerEqualNeighbourPair)
{
    // Warnings follow sorted order, not input order: b is reported before y although y comes first
    // in the list. Three equal names form two neighbouring pairs and so give two warnings.
    struct Case {
        std::vector<const char*> names;
        std::string expected;
    } const cases[] = {
        {{"a/x", "b/x"}, "WARNING: Two files have same filename: x\n"},
        {{"a/x", "y", "c/y", "z", "x/b", "q/b"}, "WARNING: Two files have same filename: b\nWARNING: Two files have same filename: y\n"},
        {{"x/b", "a/x"}, ""},  // directory parts do not count
        {{"p/q/x", "x", "r/x"}, "WARNING: Two files have same filename: x\nWARNING: Two files have same filename: x\n"},
        {{"a/x", "a/y", "x.vrn"}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        std::vector<const char*> names = c.names;
        Capture err(2);
        // The result is 0 with or without collisions; they only produce warnings.
        EXPECT_EQ(FIO_checkNameCollisions(names.data(), (unsigned)names.size()), 0);
        EXPECT_EQ(err.text(), c.expected);
        // This compares pointers, not text, so even swapping two equal names would be noticed.
        EXPECT_EQ(names, c.names) << "the caller's list is not reordered";
    }
}
