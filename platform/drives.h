// Drives: the mounted file systems of this machine, given DOS drive letters.
//
// c: is the file system mounted at "/". a: and b: are the first two removable media.
// Every other file system with storage or a network behind it takes the next free letter
// from d: on, in the order of its mount point path. Pseudo file systems are never drives.
// A file system mounted at several places (bind mounts) is one drive, so that no two drives
// show the same file; a mount that another mount has covered is none.
// Letters beyond z: are not given out. The table can be replaced or extended (tests, the
// scanner's --drive option), and the entries are the texts the search window lists.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

// A drive letter as the table holds it: 'a'..'z' for a letter in either case, 0 for
// anything else.
constexpr char DriveLetter(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return (c >= 'a' && c <= 'z') ? c : 0;
}

struct Drive {
    char letter = 0;   // 'a'..'z', lower case
    std::string root;  // absolute host path of the mount point (or the injected directory)
    std::string entry;  // the list entry, Shift-JIS: "c: [data]", "a:", "d: [-ﾎﾞﾘｭｰﾑ ﾗﾍﾞﾙ なし-]"
    dev_t dev = 0;  // st_dev of root when the table was built; 0 if it could not be read
    ino_t ino = 0;  // st_ino of root then (with dev, the directory a walk must find)
};

class DriveTable {
  public:
    // Reads /proc/self/mountinfo and sysfs now.
    static DriveTable FromSystem();
    // Reads the given mountinfo text (and the given sysfs and by-label roots): for tests.
    static DriveTable FromMountInfo(const std::string& mountinfo,
                                    const std::string& sysRoot = "/sys",
                                    const std::string& byLabelDir = "/dev/disk/by-label");

    // Makes `letter` stand for host directory `dir`, replacing a drive of that letter.
    // The entry reads like a fixed disk's: the letter, colon and the no-label text.
    // Returns false when the letter is not a..z or the directory cannot be read.
    bool Inject(char letter, const std::string& dir);

    // Drives in letter order.
    const std::vector<Drive>& drives() const { return drives_; }
    const Drive* Find(char letter) const;  // letter in either case

  private:
    std::vector<Drive> drives_;
};

// True when a walk of `outer` reaches the root of `inner` (the same directory, or one below
// it in the same mount), so that the two drives would show the same files.
bool Reaches(const Drive& outer, const Drive& inner);

// The mount points of this process's mounts (decoded paths, /proc/self/mountinfo order).
std::vector<std::string> MountPointsFromSystem();

// The program's drive table: FromSystem() on first use unless one was set.
DriveTable& Drives();
void SetDrives(DriveTable table);

}  // namespace platform
