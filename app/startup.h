// The program's entry and exit: the single-instance rule, the creation of the four
// windows, the message loop and the end of the desktop session.
#pragma once

#include <QString>
#include <memory>

class QLockFile;

namespace app {

// The lock file that marks a running instance: in the user's runtime directory, named after
// the executable's real path, so two installed copies do not stop each other and a link
// that starts the program is the same program.
QString InstanceLockPath();

// Takes the instance lock; null when another instance holds it. A lock left by an instance
// that died is taken over.
std::unique_ptr<QLockFile> TakeInstanceLock();

// Creates frmStart (the main window, shown as soon as it is created), then frmFlist,
// AboutBox and frmDlg, hidden, each a transient of the search window.
void CreateForms();

// The desktop session is ending: the main window is closed the way the user closes it (the
// history saved, help told to quit), and the answer to the session is yes.
void EndSession();

// Destroys the four windows, without close handling of their own.
void DestroyForms();

// The whole program. Returns its exit status.
int RunProgram(int argc, char** argv);

}  // namespace app
