/*
 * Passes the command line to ScanMain, whose result becomes the exit status.
 */
#include "cli/scan.h"

int main(int argc, char** argv) {
    return cli::ScanMain(argc, argv);
}
