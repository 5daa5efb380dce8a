// A temporary directory for one test, removed with everything in it afterwards, also when
// the test took the permissions away from something inside it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace test_support {

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "rumoxit-XXXXXX").string();
        path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~TempDir() { Remove(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

    // Writes `bytes` to the file `rel` (creating directories on the way).
    std::string Write(const std::string& rel, const std::string& bytes) const {
        std::string p = *this / rel;
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::string Mkdir(const std::string& rel) const {
        std::string p = *this / rel;
        std::filesystem::create_directories(p);
        return p;
    }

  private:
    // Removes `path` and everything below it. A directory a test made unreadable or
    // unwritable gets its owner's permissions back first, so that nothing is left behind.
    static void Remove(const std::string& path) {
        if (path.empty()) return;
        std::error_code ec;
        if (std::filesystem::remove_all(path, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
        GiveBackPermissions(path);
        std::filesystem::remove_all(path, ec);
    }
    static void GiveBackPermissions(const std::filesystem::path& dir) {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->symlink_status(ec).type() == fs::file_type::directory) {
                GiveBackPermissions(it->path());
            }
        }
    }

    std::string path_;
};

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in `dir` but "." and "..", in byte order; none when it cannot be read.
inline std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (const dirent* e = d ? readdir(d) : nullptr) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    }
    if (d) closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace test_support
