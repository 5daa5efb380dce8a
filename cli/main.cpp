/*
 * Calls the platform's thread setup before ScanMain, whose result becomes the exit status.
 */
#include "cli/scan.h"
#include "platform/addressreserve.h"

int main(int argc, char** argv) {
    platform::SettleThreadsUnderALimit();
    return cli::ScanMain(argc, argv);
}
