// The program's three message boxes.
//   ShowMessage: the plain box -- no icon, one "OK" (Enter and Esc), centred on the screen,
//                captioned with the executable's file name (RUMOXIT.EXE).
//   ShowWarning: "警告", exclamation icon, "OK" then "ｷｬﾝｾﾙ", OK the default, Esc cancels.
//                Returns mrOk or mrCancel.
//   ShowError:   the platform's error box -- the application title ("Rumoxit"), the message
//                followed by "。", error icon.
// Texts are Shift-JIS; a carriage return (13) starts a new line. ShowMessageUtf8 is the plain
// box for a text in UTF-8, for a text that names files as they are.
//
// Tests replace the boxes with an answering hook (SetDialogHookForTesting), which sees the
// kind and the text (UTF-8) and returns the button pressed.
#pragma once

#include <QString>
#include <functional>
#include <stdexcept>
#include <string>

namespace platform {

enum class BoxKind { Message, Warning, Error };

void ShowMessage(const std::string& sjisText);
void ShowMessageUtf8(const std::string& utf8Text);
int ShowWarning(const std::string& sjisText);
void ShowError(const std::string& sjisText);

using DialogHook = std::function<int(BoxKind kind, const QString& caption, const QString& text)>;
void SetDialogHookForTesting(DialogHook hook);

// An error the platform raises, such as a failed write of the settings file. what() is the
// Shift-JIS message without its closing "。"; whoever catches it shows it with ShowError.
class PlatformError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The executable's file name as the plain box's caption shows it ("RUMOXIT.EXE").
QString ExecutableFileName();

}  // namespace platform
