// The application object: title, main window, help file and help requests.
//
// Help requests go to the help engine (platform/qt/helpengine.h), always on behalf of the
// main window, with the help file name as set. The HELP_ numbers name the requests the
// engine serves: help on a context number (the data), the quit notice, the contents, how
// to use help, and the keyword search; the data of the last three is 0.
#pragma once

#include <cstdint>
#include <string>

class QWidget;

namespace platform {

constexpr int HELP_CONTEXT = 1;
constexpr int HELP_QUIT = 2;
constexpr int HELP_CONTENTS = 3;
constexpr int HELP_HELPONHELP = 4;
constexpr int HELP_PARTIALKEY = 0x0105;

class TApplication {
  public:
    // "Rumoxit": the caption of the error box.
    std::string Title = "Rumoxit";

    // The first form created; every help request names it.
    QWidget* MainForm = nullptr;

    void SetHelpFile(const std::string& name) { helpFile_ = name; }
    const std::string& HelpFile() const { return helpFile_; }

    // Passes the request to the help engine; returns whether the engine took it.
    bool HelpCommand(int command, int32_t data);
    bool HelpContext(int32_t context) { return HelpCommand(HELP_CONTEXT, context); }

  private:
    std::string helpFile_;
};

TApplication& Application();

}  // namespace platform
