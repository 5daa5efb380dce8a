// The shell's tests run with the F1 handling that the program installs at start-up.
#include <gtest/gtest.h>

#include "platform/qt/f1.h"

namespace {

class F1Handling : public ::testing::Environment {
  public:
    void SetUp() override { platform::InstallF1Handler(); }
};

// GoogleTest owns the environment; its SetUp runs once the application object exists.
[[maybe_unused]] ::testing::Environment* const kF1Handling =
    ::testing::AddGlobalTestEnvironment(new F1Handling);

}  // namespace
