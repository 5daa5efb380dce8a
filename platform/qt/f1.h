// The F1 key: context help for the focused control.
//
// F1 without Shift, Ctrl or Alt walks from the focused widget through its parents up to its
// window and takes the first nonzero help context: a control's own (SetControlHelpContext),
// then a form's (TForm::HelpContext). With one, it asks Application().HelpContext(n); when
// the engine takes the request the key goes no further, otherwise it is an ordinary key.
// While a menu is open F1 gives no help: menu items have no context.
#pragma once

class QWidget;

namespace platform {

// Installs the handler on the application object (once; later calls do nothing).
void InstallF1Handler();

// The help context F1 would use with `focus` focused: 0 when none.
int HelpContextFor(const QWidget* focus);

}  // namespace platform
