// The help engine: the program's client of the help viewer.
//
// The viewer is Qt Assistant, driven through its remote control: it is started at the
// first request that needs it, with the help collection found beside the executable
// (-collectionFile <dir>/RUMOXIT.HLP -enableRemoteControl), at the size of HelpViewerRect
// (-qwindowgeometry) and with a Japanese interface (HelpViewerEnvironment), and a request
// becomes one or more command lines on its standard input. The engine owns the one viewer process
// it started and ends it on HELP_QUIT.
//
// The viewer reads its input a line at a time when the input has data, through a buffered
// stream: a second line that arrives with the first stays in its buffer until more data
// comes, and runs one request late. So the engine writes one command per write, and the
// next one only once the viewer has read the last (nothing is left unread in the pipe);
// until then the commands wait in order in the engine, and the program goes on meanwhile.
//
// Failures of the viewer (not installed, a missing or broken help file) are the viewer's
// to show: the engine reports nothing, it only answers whether the request was taken.
#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

class QProcess;
class QProcessEnvironment;
class QRect;
class QWidget;

namespace platform {

// The viewer's window in `available` (the screen less the desktop's panels): 1000 by 720
// logical pixels, or as much of either as there is, centred. At that width the page beside
// the viewer's contents pane is about 640 pixels wide, which the help pages' tables fit.
QRect HelpViewerRect(const QRect& available);

// The viewer's environment: `user`'s, with LANGUAGE=ja, which Qt reads for the languages of
// an interface before the locale (and the C library only for its own messages): the
// viewer's interface is Japanese whatever the user's locale, while its locale categories,
// the character type that its window titles are written in first of all, stay the user's
// (a category naming a locale that is not installed would leave the viewer in the POSIX
// locale, its titles mangled).
QProcessEnvironment HelpViewerEnvironment(const QProcessEnvironment& user);

// One help request: on behalf of which window, for which help file (the bare Shift-JIS
// name the application holds), the command (HELP_CONTEXT, ...) and its 32-bit data.
// Assistant does not need the window; it stays in the record as the requester.
struct HelpRequest {
    QWidget* window = nullptr;
    std::string helpFile;
    int command = 0;
    int32_t data = 0;
};

class HelpEngine {
  public:
    HelpEngine();
    ~HelpEngine();
    HelpEngine(const HelpEngine&) = delete;
    HelpEngine& operator=(const HelpEngine&) = delete;

    // The viewer program; Qt Assistant of the Qt installation by default.
    void SetViewerPath(const QString& path) { viewerPath_ = path; }
    const QString& ViewerPath() const { return viewerPath_; }

    // Passes the request to the viewer; returns whether the viewer took it.
    bool Request(const HelpRequest& request);

    // Whether a viewer that this engine started is running.
    bool ViewerRunning() const;

    // Whether the running viewer has read every command sent to it so far.
    bool CommandsRead() const;

    // The last request received, taken or not.
    const HelpRequest& LastRequest() const { return lastRequest_; }

  private:
    bool EnsureViewer(const std::string& helpFile);
    void WriteNext();
    int UnreadBytes() const;
    void EndViewer();

    QString viewerPath_;
    QPointer<QProcess> viewer_;
    int commandFd_ = -1;            // the write end of the viewer's standard input
    std::deque<QByteArray> queue_;  // command lines not yet written, in order
    QPointer<QTimer> retry_;        // owned by viewer_: looks again while a line is unread
    HelpRequest lastRequest_;
};

// The program's help engine.
HelpEngine& ProgramHelpEngine();

// A request of the program (Application().HelpCommand): to the testing hook when one is
// set, else to ProgramHelpEngine().
bool RequestProgramHelp(const HelpRequest& request);

// Tests of the windows route the program's help requests to a hook instead of the viewer;
// the hook's answer is the request's result. An empty hook restores the viewer.
using HelpHook = std::function<bool(const HelpRequest& request)>;
void SetHelpHookForTesting(HelpHook hook);

}  // namespace platform
