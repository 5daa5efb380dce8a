#include "app/startup.h"
#include "platform/addressreserve.h"
#include "platform/dirs.h"

int main(int argc, char** argv) {
    platform::SettleThreadsUnderALimit();
    platform::RaiseOpenFileLimit();
    return app::RunProgram(argc, argv);
}
