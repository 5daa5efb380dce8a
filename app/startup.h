// The program's entry and exit: the single-instance rule, the creation of the four
// windows, the message loop and the end of the desktop session.
#pragma once

#include <QString>
#include <memory>

class QLockFile;

namespace app {

// The lock file that marks a running instance: in the effective user's folder for such
// marks (platform::InstanceFolder, whatever XDG_RUNTIME_DIR says), named after the settings
// file the instance reads and writes, so that one user runs one instance per settings file:
// a link that starts the program is the same program, and two copies with files of their own
// do not stop each other. Empty when the user has no such folder.
QString InstanceLockPath();

// Takes the instance lock; null when another instance holds it. A lock left by an instance
// that died is taken over.
std::unique_ptr<QLockFile> TakeInstanceLock();

// Creates frmStart (the main window, shown as soon as it is created), then frmFlist,
// AboutBox and frmDlg, hidden, each a transient of the search window.
void CreateForms();

// The session manager asks the program to save its data: at a checkpoint (the session goes
// on) as well as before the session ends. The history is saved; nothing closes.
void CommitSessionData();

// The program is told to end (the session is over): a running search stops, and the main
// window is closed the way the user closes it (the history saved, help told to quit),
// unless its close has run already.
void EndSession();

// The main window was destroyed from outside (its native window is gone): a running search
// stops, the close's work is done where it still can be (the history saved, help told to
// quit), and the program ends.
void MainWindowLost();

// Destroys the four windows, without close handling of their own.
void DestroyForms();

// The whole program. Returns its exit status.
int RunProgram(int argc, char** argv);

}  // namespace app
