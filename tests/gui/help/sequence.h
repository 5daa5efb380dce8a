// The sequence of help requests both help-engine tests run: F1 in the search window
// (context 2000), Contents, keyword search, how to use help, Contents.
#pragma once

#include <cstdint>

#include "platform/qt/application.h"

struct HelpStep {
    int command;
    int32_t data;
};

inline constexpr HelpStep kHelpSequence[] = {{platform::HELP_CONTEXT, 2000},
                                             {platform::HELP_CONTENTS, 0},
                                             {platform::HELP_PARTIALKEY, 0},
                                             {platform::HELP_HELPONHELP, 0},
                                             {platform::HELP_CONTENTS, 0}};
