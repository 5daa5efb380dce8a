/*
 * Help requests take their window and file from the one application object, created on first use.
 */
#include "platform/qt/application.h"

#include "platform/qt/helpengine.h"

namespace platform {

bool TApplication::HelpCommand(int command, int32_t data) {
    return RequestProgramHelp(HelpRequest{MainForm, helpFile_, command, data});
}

TApplication& Application() {
    static TApplication application;
    return application;
}

}  // namespace platform
