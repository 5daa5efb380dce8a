// One time stamp for every file of a fixture, so that result lines are known exactly.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace test_support {

// 2001-02-03 04:05:06 UTC as the last access and the last write of `path` (a link itself,
// not what it names).
inline void Stamp(const std::string& path) {
    struct timespec ts[2] = {{981173106, 0}, {981173106, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

}  // namespace test_support
