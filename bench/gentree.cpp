// rumoxit-gentree [--per-dir F] DIR N [SEED]: a synthetic tree of N files for the benchmarks.
// rumoxit-gentree --chain DIR LEVELS NAMELEN: a chain of LEVELS nested directories, each
// named by NAMELEN letters 'd', and nothing else (a tree that is deep rather than large).
// rumoxit-gentree --flat DIR N: one directory of N files, all names distinct, and beside them
// a directory "small" holding the first thousandth of those names again (a mail or photo
// folder, and a copy of part of it).
//
// Directories nest six to a parent (about 40 files each, so a few levels deep; F files each
// with --per-dir, which may be a fraction: 3.3 gives the shape of a system disk); names come
// from a vocabulary about N/25 strong, so most names repeat, in varied letter case, with a
// spread of extensions (none, short, long) and Japanese names in UTF-8. Sizes are set by
// truncation (sparse), so the tree costs inodes, not disk space. Deterministic for a seed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

uint64_t g_state = 88172645463325252ull;

uint64_t Next() {
    g_state ^= g_state << 13;
    g_state ^= g_state >> 7;
    g_state ^= g_state << 17;
    return g_state;
}

std::size_t Pick(std::size_t n) {
    return static_cast<std::size_t>(Next() % n);
}

const char* const kExtensions[] = {"txt", "TXT", "c",    "h",      "cpp", "jpg", "png", "doc",
                                   "dat", "",    "html", "tar.gz", "Txt", "md",  "log", "bak"};
const char* const kStems[] = {"readme",
                              "report",
                              "photo",
                              "data",
                              "main",
                              "index",
                              "notes",
                              "\xe5\xa0\xb1\xe5\x91\x8a\xe6\x9b\xb8",  // 報告書
                              "\xe5\x86\x99\xe7\x9c\x9f",              // 写真
                              "\xef\xbe\x83\xef\xbd\xbd\xef\xbe\x84",  // ﾃｽﾄ
                              "\xe8\xa1\xa8\xe7\xa4\xba",              // 表示
                              "backup",
                              "config",
                              "image"};

std::string VaryCase(std::string s) {
    const std::size_t mode = Pick(4);
    for (char& c : s) {
        const bool lower = c >= 'a' && c <= 'z';
        if (lower && (mode == 1 || (mode == 2 && Pick(2) == 0))) c = static_cast<char>(c - 32);
    }
    return s;
}

std::string FileName(std::size_t vocabulary) {
    const std::size_t word = Pick(vocabulary);
    std::string name = kStems[word % (sizeof kStems / sizeof *kStems)];
    name += std::to_string(word);
    name = VaryCase(name);
    const char* ext = kExtensions[(word / 7) % (sizeof kExtensions / sizeof *kExtensions)];
    if (*ext != '\0') name += std::string(".") + ext;
    return name;
}

// Each level is made inside the one above through its descriptor, so that no path grows
// with the depth.
int Chain(const std::string& root, std::size_t levels, std::size_t nameLength) {
    if (mkdir(root.c_str(), 0755) != 0) {
        std::perror(root.c_str());
        return 1;
    }
    const std::string name(nameLength, 'd');
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (std::size_t i = 0; i < levels && fd >= 0; ++i) {
        if (mkdirat(fd, name.c_str(), 0755) != 0) {
            std::perror("mkdirat");
            return 1;
        }
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    if (fd < 0) {
        std::perror("openat");
        return 1;
    }
    close(fd);
    return 0;
}

// A distinct name for file `i`, with the stems, cases and extensions of the trees.
std::string FlatName(std::size_t i) {
    std::string name = VaryCase(kStems[i % (sizeof kStems / sizeof *kStems)]);
    name += "_" + std::to_string(i);
    const char* ext = kExtensions[(i / 7) % (sizeof kExtensions / sizeof *kExtensions)];
    if (*ext != '\0') name += std::string(".") + ext;
    return name;
}

bool MakeFile(int dirFd, const std::string& name) {
    const int fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        std::perror(name.c_str());
        return false;
    }
    if (ftruncate(fd, static_cast<off_t>(Pick(1 << 20))) != 0) std::perror(name.c_str());
    close(fd);
    return true;
}

int Flat(const std::string& root, std::size_t files) {
    if (mkdir(root.c_str(), 0755) != 0 || mkdir((root + "/small").c_str(), 0755) != 0) {
        std::perror(root.c_str());
        return 1;
    }
    const int big = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    const int small = open((root + "/small").c_str(), O_RDONLY | O_DIRECTORY);
    for (std::size_t i = 0; i < files; ++i) {
        const std::string name = FlatName(i);
        if (!MakeFile(big, name) || (i < files / 1000 && !MakeFile(small, name))) return 1;
    }
    close(small);
    close(big);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    double perDir = 40;
    if (argc > 2 && std::string(argv[1]) == "--per-dir") {
        perDir = std::strtod(argv[2], nullptr);
        if (!(perDir >= 1)) {
            std::fprintf(stderr, "--per-dir: at least 1 file per directory\n");
            return 2;
        }
        argc -= 2;
        argv += 2;
    }
    if (argc == 5 && std::string(argv[1]) == "--chain") {
        return Chain(argv[2], std::strtoull(argv[3], nullptr, 10),
                     std::strtoull(argv[4], nullptr, 10));
    }
    if (argc == 4 && std::string(argv[1]) == "--flat") {
        return Flat(argv[2], std::strtoull(argv[3], nullptr, 10));
    }
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: rumoxit-gentree [--per-dir F] DIR N [SEED]\n"
                     "       rumoxit-gentree --chain DIR LEVELS NAMELEN\n"
                     "       rumoxit-gentree --flat DIR N\n");
        return 2;
    }
    const std::string root = argv[1];
    const std::size_t files = std::strtoull(argv[2], nullptr, 10);
    if (argc > 3) g_state ^= std::strtoull(argv[3], nullptr, 10) * 0x9E3779B97F4A7C15ull;
    if (mkdir(root.c_str(), 0755) != 0) {
        std::perror(root.c_str());
        return 1;
    }
    const std::size_t dirs = static_cast<std::size_t>(static_cast<double>(files) / perDir) + 1;
    const std::size_t vocabulary = files / 25 + 1;
    std::vector<std::string> paths(dirs);
    paths[0] = root;
    for (std::size_t d = 0; d < dirs; ++d) {
        if (d > 0) {
            const bool japanese = Pick(4) == 0;
            paths[d] = paths[(d - 1) / 6] + "/" + (japanese ? "\xe8\xb3\x87\xe6\x96\x99" : "dir") +
                       std::to_string(d);  // 資料
            if (mkdir(paths[d].c_str(), 0755) != 0) {
                std::perror(paths[d].c_str());
                return 1;
            }
        }
        const int dfd = open(paths[d].c_str(), O_RDONLY | O_DIRECTORY);
        const std::size_t here = files / dirs + (d < files % dirs ? 1 : 0);
        for (std::size_t i = 0; i < here; ++i) {
            const std::string name = FileName(vocabulary);
            const int fd = openat(dfd, name.c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd < 0) continue;  // the same name drawn twice in one directory
            if (ftruncate(fd, static_cast<off_t>(Pick(1 << 20))) != 0) std::perror(name.c_str());
            close(fd);
        }
        close(dfd);
    }
    return 0;
}
