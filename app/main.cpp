/*
 * Judges the command line before RunProgram; any status that yields, even 0, ends the process
 * there.
 */
#include "app/commandline.h"
#include "app/startup.h"
#include "platform/addressreserve.h"
#include "platform/dirs.h"

int main(int argc, char** argv) {
    platform::SettleThreadsUnderALimit();
    if (const std::optional<int> status = app::HandleCommandLine(argc, argv)) return *status;
    platform::RaiseOpenFileLimit();
    return app::RunProgram(argc, argv);
}
