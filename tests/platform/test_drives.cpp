#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/drives.h"
#include "platform/sjis.h"
#include "tests/support/mountns.h"
#include "tests/support/tempdir.h"

namespace {

using test_support::TempDir;

const std::string kNoLabel = ": [-\xCE\xDE\xD8\xAD\xB0\xD1 \xD7\xCD\xDE\xD9 \x82\xC8\x82\xB5-]";

std::string Fixture(const std::string& name) {
    return test_support::ReadAll(std::string(RUMOXIT_PLATFORM_FIXTURES) + "/" + name);
}

// sysfs as the kernel lays it out: /sys/class/block/<part> is a link into the disk's
// directory, and only the disk carries the removable flag.
class FakeSystem {
  public:
    FakeSystem() {
        Disk("sda", "0", {"sda1", "sda2", "sda3", "sde1"});
        Disk("sdb", "1", {"sdb1"});
        Disk("mmcblk0", "1", {"mmcblk0p1"});
        Disk("sdc", "1", {});
        Disk("sr0", "1", {});  // an optical drive
        Label("EFI", "sda1");
        Label("My.Data\\x20Disk", "sda3");
        Label("\xE3\x82\xA2.B.C", "sda2");  // ア.B.C: ア is 0x83 0x41 in Shift-JIS
        Label("STICK", "sdb1");
        Label("DISC_1", "sr0");
    }
    std::string sys() const { return t_ / "sys"; }
    std::string byLabel() const { return t_ / "by-label"; }
    const TempDir& dir() const { return t_; }

  private:
    void Disk(const std::string& disk, const std::string& removable,
              const std::vector<std::string>& parts) {
        std::string devDir = "sys/devices/pci0/block/" + disk;
        t_.Write(devDir + "/removable", removable + "\n");
        t_.Mkdir("sys/class/block");
        Link("../../devices/pci0/block/" + disk, "sys/class/block/" + disk);
        for (const std::string& p : parts) {
            t_.Write(devDir + "/" + p + "/partition", "1\n");
            Link("../../devices/pci0/block/" + disk + "/" + p, "sys/class/block/" + p);
        }
    }
    void Label(const std::string& name, const std::string& dev) {
        t_.Mkdir("by-label");
        Link("../../" + dev, "by-label/" + name);
    }
    void Link(const std::string& target, const std::string& rel) {
        EXPECT_EQ(symlink(target.c_str(), (t_ / rel).c_str()), 0) << rel;
    }
    TempDir t_;
};

std::vector<std::pair<std::string, std::string>> EntriesAndRoots(const platform::DriveTable& t) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& d : t.drives()) {
        EXPECT_EQ(d.entry[0], d.letter);
        out.emplace_back(platform::SjisToUtf8(d.entry), d.root);
    }
    return out;
}

TEST(DriveTable, LettersKindsAndEntriesFromMountInfo) {
    FakeSystem sys;
    // A file bound over a file (as containers do with /etc/hosts) is no drive.
    std::string boundFile = sys.dir().Write("hosts", "");
    std::string info =
        Fixture("mountinfo.txt") + "44 28 8:99 /x " + boundFile + " rw - ext4 /dev/sdz9 rw\n";
    auto table = platform::DriveTable::FromMountInfo(info, sys.sys(), sys.byLabel());

    std::string none = platform::SjisToUtf8(kNoLabel);
    std::vector<std::pair<std::string, std::string>> expected = {
        {"a:", "/media/user/CARD"},       // removable, first in path order
        {"b:", "/media/user/USB STICK"},  // \040 decoded; label not shown
        {"c: [\xE3\x82\xA2"
         "b.c]",
         "/"},  // ア kept, first dot removed
        {"d: [efi]", "/boot/efi"},
        {"e: [mydata disk]", "/home"},              // \x20 decoded
        {"f: [disc_1]", "/media/user/CDROM"},       // a CD-ROM is listed with its label
        {"g:", "/media/user/zz"},                   // third removable: next free letter
        {"h: server.example:/export", "/mnt/nfs"},  // covers the ext4 mounted before it
        {"i: //nas/share one", "/mnt/smb"},
        {"j" + none, "/tmp"},  // RAM disk; /run, /dev/shm are not
    };
    EXPECT_EQ(EntriesAndRoots(table), expected);
    EXPECT_EQ(table.Find('C'), &table.drives()[2]);
    EXPECT_EQ(table.Find('k'), nullptr);
}

TEST(DriveTable, OneDrivePerFileSystemAndNothingBeyondZ) {
    std::string info =
        "1 0 8:1 /sub /data/a rw - ext4 /dev/sda1 rw\n"
        "2 0 8:1 / /data/b rw - ext4 /dev/sda1 rw\n"
        "3 0 8:1 / /data/c rw - ext4 /dev/sda1 rw\n";
    for (int i = 0; i < 30; ++i) {
        char line[96];
        snprintf(line, sizeof line, "%d 0 0:%d / /ram/m%02d rw - tmpfs tmpfs rw\n", 10 + i, 100 + i,
                 i);
        info += line;
    }
    FakeSystem sys;
    auto table = platform::DriveTable::FromMountInfo(info, sys.sys(), sys.byLabel());
    const auto& d = table.drives();
    ASSERT_EQ(d.size(), 23u);  // d..z; no "/" here, so c: stays free
    // The whole file system, at its first such mount point, not the bind of /sub.
    EXPECT_EQ(d[0].letter, 'd');
    EXPECT_EQ(d[0].root, "/data/b");
    EXPECT_EQ(d[1].root, "/ram/m00");
    EXPECT_EQ(d.back().letter, 'z');
    EXPECT_EQ(d.back().root, "/ram/m21");
}

TEST(DriveTable, InjectReplacesOrAddsARealDirectory) {
    TempDir t;
    std::string real = t.Mkdir("real");
    ASSERT_EQ(symlink(real.c_str(), (t / "link").c_str()), 0);
    std::string canonical = std::filesystem::canonical(real).string();

    FakeSystem sys;
    auto table =
        platform::DriveTable::FromMountInfo(Fixture("mountinfo.txt"), sys.sys(), sys.byLabel());
    ASSERT_TRUE(table.Inject('C', t / "link"));
    ASSERT_TRUE(table.Inject('q', real));
    EXPECT_FALSE(table.Inject('1', real));
    EXPECT_FALSE(table.Inject('r', t / "missing"));
    EXPECT_FALSE(table.Inject('r', t.Write("file", "")));

    const platform::Drive* c = table.Find('c');
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->root, canonical);  // the walk opens roots without following links
    EXPECT_EQ(c->entry, "c" + kNoLabel);
    struct stat st;
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(c->dev, st.st_dev);
    std::string letters;
    for (const auto& d : table.drives()) letters += d.letter;
    EXPECT_EQ(letters, "abcdefghijq");
}

TEST(DriveTable, TheSystemTableHasTheRootAsC) {
    auto table = platform::DriveTable::FromSystem();
    const platform::Drive* c = table.Find('c');
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->root, "/");
    EXPECT_NE(c->dev, 0u);
}

// A file system mounted at several places is one drive, so that no two drives show the same
// file: the whole file system at one place, bound whole and by a directory at others. A
// mount that a later mount covers (its mount point gone, or standing in the later file
// system now) is no drive, and neither is a bind mount of a directory of a file system that
// is a drive already. Drives given by hand overlap only where one's walk reaches the other.
TEST(DriveTable, EachFileSystemIsOneDriveWhereverItIsMounted) {
    TempDir t, io;
    for (const char* d : {"m1", "m2", "m3", "h1/inner", "h2/inner", "dir", "b"}) t.Mkdir(d);
    const int status = test_support::InMountNamespace([&] {
        const auto tmpfs = [&](const char* at) {
            return mount("tmpfs", (t / at).c_str(), "tmpfs", 0, nullptr) == 0;
        };
        const auto bind = [&](const std::string& from, const char* at) {
            return mount(from.c_str(), (t / at).c_str(), nullptr, MS_BIND, nullptr) == 0;
        };
        const bool mounted = tmpfs("m1") && mkdir((t / "m1/sub").c_str(), 0755) == 0 &&
                             bind(t / "m1", "m2") && bind(t / "m1/sub", "m3") &&
                             tmpfs("h1/inner") && tmpfs("h1") && tmpfs("h2/inner") && tmpfs("h2") &&
                             mkdir((t / "h2/inner").c_str(), 0755) == 0 && bind(t / "dir", "b");
        if (!mounted) return 78;
        std::string roots;
        const platform::DriveTable table = platform::DriveTable::FromSystem();
        for (const platform::Drive& d : table.drives()) {
            struct stat st;
            if (d.root.rfind(t.path(), 0) != 0) continue;
            if (stat(d.root.c_str(), &st) != 0 || st.st_dev != d.dev || st.st_ino != d.ino) {
                return 79;
            }
            roots += d.root.substr(t.path().size()) + "\n";
        }
        // A drive over the whole test directory reaches the plain directory in it, not the
        // mounts in it, which its walk never enters.
        platform::DriveTable injected;
        if (!injected.Inject('p', t.path()) || !injected.Inject('q', t / "dir") ||
            !injected.Inject('r', t / "m1")) {
            return 80;
        }
        const platform::Drive &p = *injected.Find('p'), &q = *injected.Find('q'),
                              &r = *injected.Find('r');
        if (!platform::Reaches(p, q) || platform::Reaches(q, p) || platform::Reaches(p, r)) {
            return 81;
        }
        io.Write("roots", roots);
        return 0;
    });
    if (status == test_support::kNoMountNamespace) {
        GTEST_SKIP() << "needs root and mount namespaces (unshare -m)";
    }
    ASSERT_EQ(status, 0);
    EXPECT_EQ(test_support::ReadAll(io / "roots"), "/h1\n/h2\n/m1\n");
}

}  // namespace
