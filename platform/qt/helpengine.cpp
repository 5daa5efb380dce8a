#include "platform/qt/helpengine.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/qt/application.h"
#include "platform/qt/qtext.h"

namespace platform {

namespace {

// Milliseconds the engine waits for the viewer process to start and to end, and between
// two looks at whether the viewer has read the last command.
constexpr int kStartWait = 10000;
constexpr int kEndWait = 3000;
constexpr int kReadLook = 10;

// Topics in the namespace and virtual folder of help/rumoxit.qhp: the contents page and
// the topic on using help.
constexpr char kContentsUrl[] = "qthelp://jp.rumoxit.help/doc/index.html";
constexpr char kHelpOnHelpUrl[] = "qthelp://jp.rumoxit.help/doc/helponhelp.html";

HelpHook& TestingHook() {
    static HelpHook hook;
    return hook;
}

// The remote-control commands for a request other than HELP_QUIT, none when the viewer
// has no counterpart for it. The contents are the contents pane and the contents page. A
// keyword search can only come with the null key: a 32-bit value cannot carry a key text.
QList<QByteArray> ViewerCommands(int command, int32_t data) {
    switch (command) {
        case HELP_CONTEXT:
            return {"activateIdentifier " + QByteArray::number(data)};
        case HELP_CONTENTS:
            return {"show contents", QByteArray("setSource ") + kContentsUrl};
        case HELP_PARTIALKEY:
            if (data == 0) return {"show index"};
            return {};
        case HELP_HELPONHELP:
            return {QByteArray("setSource ") + kHelpOnHelpUrl};
        default:
            return {};
    }
}

// The viewer's window geometry on its command line, in X11's form.
QString GeometryArgument(const QRect& r) {
    return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

QRect AvailableArea() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

}  // namespace

QRect HelpViewerRect(const QRect& available) {
    QRect r(0, 0, std::min(1000, available.width()), std::min(720, available.height()));
    r.moveCenter(available.center());
    return r;
}

QProcessEnvironment HelpViewerEnvironment(const QProcessEnvironment& user) {
    QProcessEnvironment env = user;
    env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("ja"));
    return env;
}

HelpEngine::HelpEngine()
    : viewerPath_(QLibraryInfo::path(QLibraryInfo::BinariesPath) + QStringLiteral("/assistant")) {}

HelpEngine::~HelpEngine() {
    EndViewer();
}

bool HelpEngine::Request(const HelpRequest& request) {
    lastRequest_ = request;
    if (request.command == HELP_QUIT) {
        EndViewer();
        return true;
    }
    if (request.helpFile.empty()) return false;
    const QList<QByteArray> commands = ViewerCommands(request.command, request.data);
    if (commands.isEmpty() || !EnsureViewer(request.helpFile)) return false;
    for (const QByteArray& command : commands) queue_.push_back(command + '\n');
    WriteNext();
    return true;
}

bool HelpEngine::ViewerRunning() const {
    return viewer_ && viewer_->state() == QProcess::Running;
}

bool HelpEngine::CommandsRead() const {
    return ViewerRunning() && queue_.empty() && UnreadBytes() == 0;
}

// Bytes written to the viewer's input that it has not read yet.
int HelpEngine::UnreadBytes() const {
    int unread = 0;
    if (commandFd_ < 0 || ioctl(commandFd_, FIONREAD, &unread) != 0) return 0;
    return unread;
}

// Writes the first waiting command once the viewer has read everything before it, and
// looks again shortly while commands wait. A viewer that has gone takes nothing more.
void HelpEngine::WriteNext() {
    if (!ViewerRunning()) queue_.clear();
    if (!queue_.empty() && UnreadBytes() == 0) {
        const QByteArray& line = queue_.front();
        // A line is far shorter than the pipe's atomic write size: all of it or nothing.
        // Qt ignores SIGPIPE once it has started a process, so a viewer that has just
        // ended makes this fail with EPIPE.
        if (write(commandFd_, line.constData(), static_cast<size_t>(line.size())) == line.size()) {
            queue_.pop_front();
        } else if (errno != EAGAIN && errno != EINTR) {
            queue_.clear();
        }
    }
    if (!retry_) return;
    if (queue_.empty()) {
        retry_->stop();
    } else if (!retry_->isActive()) {
        retry_->start();
    }
}

// Starts the viewer unless the one started before still runs (the user may have closed
// it since). The help file is looked up beside the executable.
bool HelpEngine::EnsureViewer(const std::string& helpFile) {
    if (ViewerRunning()) return true;
    EndViewer();
    const QString collection =
        QDir(QCoreApplication::applicationDirPath()).filePath(SjisToQString(helpFile));
    // The viewer's standard input is a pipe of our own rather than QProcess's, so that
    // the engine can see how much of it the viewer has read.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    const int inputFd = pipeFds[0];
    commandFd_ = pipeFds[1];
    fcntl(commandFd_, F_SETFL, fcntl(commandFd_, F_GETFL) | O_NONBLOCK);
    // Owned by the application object as well, so that a viewer still open when the
    // program ends without HELP_QUIT goes with it.
    viewer_ = new QProcess(QCoreApplication::instance());
    viewer_->setProcessChannelMode(QProcess::ForwardedChannels);
    viewer_->setInputChannelMode(QProcess::ForwardedInputChannel);
    viewer_->setChildProcessModifier([inputFd] { dup2(inputFd, STDIN_FILENO); });
    retry_ = new QTimer(viewer_);
    retry_->setInterval(kReadLook);
    QObject::connect(retry_, &QTimer::timeout, [this] { WriteNext(); });
    viewer_->setProcessEnvironment(HelpViewerEnvironment(QProcessEnvironment::systemEnvironment()));
    viewer_->start(
        viewerPath_,
        {QStringLiteral("-collectionFile"), collection, QStringLiteral("-enableRemoteControl"),
         QStringLiteral("-qwindowgeometry"), GeometryArgument(HelpViewerRect(AvailableArea()))});
    close(inputFd);
    if (viewer_->waitForStarted(kStartWait)) return true;
    EndViewer();
    return false;
}

// Ends the viewer this engine started, if any: asked politely first, killed if it stays.
// The commands not yet written go with it.
void HelpEngine::EndViewer() {
    queue_.clear();
    if (commandFd_ >= 0) close(commandFd_);
    commandFd_ = -1;
    if (!viewer_) return;
    QProcess* viewer = viewer_;
    viewer_ = nullptr;
    if (viewer->state() != QProcess::NotRunning) {
        viewer->terminate();
        if (!viewer->waitForFinished(kEndWait)) {
            viewer->kill();
            viewer->waitForFinished(kEndWait);
        }
    }
    delete viewer;
}

HelpEngine& ProgramHelpEngine() {
    static HelpEngine engine;
    return engine;
}

bool RequestProgramHelp(const HelpRequest& request) {
    if (TestingHook()) return TestingHook()(request);
    return ProgramHelpEngine().Request(request);
}

void SetHelpHookForTesting(HelpHook hook) {
    TestingHook() = std::move(hook);
}

}  // namespace platform
