/*
 * Raises the open-file limit before RunProgram starts Qt and the windows.
 */
#include "app/startup.h"
#include "platform/dirs.h"

int main(int argc, char** argv) {
    platform::RaiseOpenFileLimit();
    return app::RunProgram(argc, argv);
}
