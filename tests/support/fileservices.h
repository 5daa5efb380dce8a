// File services with a fault put in, for the tests of the programs that walk drives.
#pragma once

#include <cerrno>

#include "platform/dirs.h"

namespace test_support {

// The file services of a process whose last descriptor goes to the drive's root, and which
// gets none again once it is given back (another thread took it): nothing below the root
// can be opened, by any way.
class RootDescriptorOnly : public platform::DirEnumerator {
  public:
    int OpenDir(int parentFd, const char* name) override {
        if (given_) {
            errno = EMFILE;
            return -1;
        }
        given_ = true;
        return DirEnumerator::OpenDir(parentFd, name);
    }
    // The way in one step that the walk's readers take when descriptors run short: none
    // left for it either.
    int OpenDirBeneath(int, const char*) override {
        errno = EMFILE;
        return -1;
    }

  private:
    bool given_ = false;
};

}  // namespace test_support
