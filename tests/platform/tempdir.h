// A temporary directory for one test, removed with everything in it afterwards.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {

// Makes a uniquely named directory on construction and deletes the tree on destruction; the
// helpers build paths under it, and ReadAll reads a file back whole.
class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "rumoxit-XXXXXX").string();
        // mkdtemp fills in the X's inside tmpl itself; on failure the path stays empty, which
        // callers can test.
        path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would delete the same directory twice.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

    // Writes `bytes` to the file `rel` (creating directories on the way).
    std::string Write(const std::string& rel, const std::string& bytes) const {
        std::string p = *this / rel;
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before the path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::string Mkdir(const std::string& rel) const {
        std::string p = *this / rel;
        std::filesystem::create_directories(p);
        return p;
    }

  private:
    std::string path_;
};

// A file that cannot be opened reads as an empty string, just like an empty one.
inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testing_support
