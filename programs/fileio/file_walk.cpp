// file_walk - dropping symbolic links, expanding directories (-r), warning about name collisions.
#include "file_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display.h"

// Prepares the list of input names: it filters links, replaces directories by the files beneath
// them and warns about equal file names. Expansion appends names to one growing text block,
// recursing through directories, and builds the pointer list once the block has stopped moving. A
// null data pointer in that block tells the callers up the recursion that it was released and the
// expansion has failed.
int g_walkDisplayLevel = 2;

#define WALK_DISPLAYLEVEL(l, ...)                                   \
    do {                                                            \
        if (g_walkDisplayLevel >= (l)) std::fprintf(stderr, __VA_ARGS__); \
    } while (0)

static constexpr size_t kListGrowth = 8192;

// lstat looks at the link itself, whereas stat in isDirectory follows it.
static bool isSymlink(const char* name)
{
    struct stat st;
    return lstat(name, &st) == 0 && S_ISLNK(st.st_mode);
}

static bool isDirectory(const char* name)
{
    struct stat st;
    return stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

// Compacts in place: kept cannot pass i, so no unread name is overwritten. For a, link, b the
// result is 2 with a and b in front, and the third slot keeps its old value. A dangling link is
// dropped too, because stat fails on it.
unsigned FIO_dropSymlinks(const char** names, unsigned count, int keepSymlinks)
{
    if (keepSymlinks || count == 0) return count;
    unsigned kept = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (isSymlink(names[i])) {
            struct stat target;
            const bool toFifo = stat(names[i], &target) == 0 && S_ISFIFO(target.st_mode);
            if (!toFifo) {
                if (displayLevel >= 2) std::fprintf(displayStream, "Warning : %s is a symbolic link, ignoring\n", names[i]);
                continue;
            }
        }
        names[kept++] = names[i];
    }
    return kept;
}

// The expanded names, one after another, each ended by a zero byte.
struct NameBuffer {
    char* data;  // nullptr once released after a failure
    size_t pos;
    size_t capacity;
};

// Appends one name, growing the buffer in 8192-byte steps until it fits (a name is never
// dropped silently). Returns false, with the buffer released, when memory runs out.
static bool appendName(NameBuffer* nb, const char* name)
{
    const size_t length = std::strlen(name);
    // The equality leaves room for the zero byte: at pos 8190 with capacity 8192 a one-letter name
    // fits exactly, while a two-letter name needs three bytes and grows the block to 16384.
    if (nb->pos + length >= nb->capacity) {
        size_t capacity = nb->capacity;
        while (nb->pos + length >= capacity) capacity += kListGrowth;
        char* grown = (char*)std::realloc(nb->data, capacity);
        // A failed realloc leaves the old block allocated, so it is freed here.
        if (grown == nullptr) {
            std::free(nb->data);
            nb->data = nullptr;
            return false;
        }
        nb->data = grown;
        nb->capacity = capacity;
    }
    std::memcpy(nb->data + nb->pos, name, length + 1);
    nb->pos += length + 1;
    return true;
}

// Adds every file under dirName, in the order the system lists them. Returns the number added;
// on an allocation or read failure the buffer is released (nb->data == nullptr).
static unsigned walkDirectory(const char* dirName, NameBuffer* nb, int keepSymlinks)
{
    DIR* dir = opendir(dirName);
    if (dir == nullptr) {
        WALK_DISPLAYLEVEL(1, "Cannot open directory '%s': %s\n", dirName, std::strerror(errno));
        return 0;
    }
    const size_t dirLength = std::strlen(dirName);
    unsigned added = 0;
    // readdir returns null both at the end and on failure, so errno is cleared before each call to
    // tell them apart.
    errno = 0;
    struct dirent* entry;
    while ((entry = readdir(dir)) != nullptr) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            errno = 0;
            continue;
        }
        const size_t nameLength = std::strlen(entry->d_name);
        char* path = (char*)std::malloc(dirLength + nameLength + 2);
        if (path == nullptr) {  // stop this directory; what was added stays counted
            closedir(dir);
            return added;
        }
        std::memcpy(path, dirName, dirLength);
        path[dirLength] = '/';
        std::memcpy(path + dirLength + 1, entry->d_name, nameLength + 1);

        // The link test comes first because isDirectory follows links; with keepSymlinks a linked
        // directory is therefore entered. Unlike in FIO_dropSymlinks, links to named pipes are
        // dropped here as well.
        if (!keepSymlinks && isSymlink(path)) {
            WALK_DISPLAYLEVEL(2, "Warning : %s is a symbolic link, ignoring\n", path);
        } else if (isDirectory(path)) {
            added += walkDirectory(path, nb, keepSymlinks);
            // The returned count cannot signal failure, since an empty directory also gives 0, so
            // the pointer is tested.
            if (nb->data == nullptr) {
                std::free(path);
                closedir(dir);
                return 0;
            }
        } else {
            if (!appendName(nb, path)) {
                std::free(path);
                closedir(dir);
                return 0;
            }
            ++added;
        }
        std::free(path);
        errno = 0;
    }
    if (errno != 0) {
        WALK_DISPLAYLEVEL(1, "readdir(%s) error: %s\n", dirName, std::strerror(errno));
        std::free(nb->data);
        nb->data = nullptr;
    }
    closedir(dir);
    return added;
}

const char** FIO_expandDirectories(const char** names, unsigned* count, int keepSymlinks, char** storage)
{
    *storage = nullptr;
    NameBuffer nb{(char*)std::malloc(kListGrowth), 0, kListGrowth};
    if (nb.data == nullptr) return nullptr;

    unsigned nbFiles = 0;
    for (unsigned i = 0; i < *count; ++i) {
        if (isDirectory(names[i])) {
            nbFiles += walkDirectory(names[i], &nb, keepSymlinks);
            if (nb.data == nullptr) return nullptr;
        } else {
            if (!appendName(&nb, names[i])) return nullptr;
            ++nbFiles;
        }
    }
    if (nbFiles == 0) {
        std::free(nb.data);
        return nullptr;
    }

    const char** list = (const char**)std::malloc((nbFiles + 1) * sizeof(const char*));
    if (list == nullptr) {
        std::free(nb.data);
        return nullptr;
    }
    // Pointers are taken now because realloc may have moved the block while names were added. The
    // names a and bc, stored with their zero bytes, give offsets 0 and 2.
    size_t pos = 0;
    for (unsigned i = 0; i < nbFiles; ++i) {
        list[i] = nb.data + pos;
        pos += std::strlen(list[i]) + 1;
    }
    list[nbFiles] = nullptr;
    if (displayLevel >= 4)
        for (unsigned i = 0; i < nbFiles; ++i) std::fprintf(displayStream, "%u %s\n", i, list[i]);

    *storage = nb.data;
    *count = nbFiles;
    return list;
}

void FIO_freeExpandedList(const char** list, char* storage)
{
    std::free((void*)list);
    std::free(storage);
}

static int compareNames(const void* a, const void* b)
{
    // qsort passes pointers to the array elements, hence the extra dereference.
    return std::strcmp(*(const char* const*)a, *(const char* const*)b);
}

// Sorts pointers to the last path components, so equal names become neighbours and the caller's
// list keeps its order. x/a.vrn and y/a.vrn give one warning; three equal names give two. Returns
// 0 even when it has warned.
int FIO_checkNameCollisions(const char** names, unsigned count)
{
    const char** fileParts = (const char**)std::malloc((count ? count : 1) * sizeof(const char*));
    if (fileParts == nullptr) {
        std::fprintf(stderr, "Unable to malloc new str array, not checking for name collisions\n");
        return 1;
    }
    for (unsigned i = 0; i < count; ++i) {
        const char* slash = std::strrchr(names[i], '/');
        fileParts[i] = slash ? slash + 1 : names[i];
    }
    std::qsort(fileParts, count, sizeof(const char*), compareNames);
    for (unsigned i = 1; i < count; ++i)
        if (std::strcmp(fileParts[i - 1], fileParts[i]) == 0)
            std::fprintf(stderr, "WARNING: Two files have same filename: %s\n", fileParts[i]);
    std::free((void*)fileParts);
    return 0;
}
