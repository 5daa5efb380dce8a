#include "platform/qt/helpengine.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QProcess>
#include <QStringList>
#include <utility>

#include "platform/qt/application.h"
#include "platform/qt/qtext.h"

namespace platform {

namespace {

// Milliseconds the engine waits for the viewer to start, to take a command and to end.
constexpr int kStartWait = 10000;
constexpr int kWriteWait = 3000;
constexpr int kEndWait = 3000;

// Topics in the namespace and virtual folder of help/rumoxit.qhp: the contents page and
// the topic on using help.
constexpr char kContentsUrl[] = "qthelp://jp.rumoxit.help/doc/index.html";
constexpr char kHelpOnHelpUrl[] = "qthelp://jp.rumoxit.help/doc/helponhelp.html";

HelpHook& TestingHook() {
    static HelpHook hook;
    return hook;
}

// The remote-control lines for a command other than HELP_QUIT, empty when the viewer has
// no counterpart for it. The contents are the contents pane and the contents page. A
// keyword search can only come with the null key: a 32-bit value cannot carry a key text.
QByteArray ViewerCommand(int command, int32_t data) {
    switch (command) {
        case HELP_CONTEXT:
            return "activateIdentifier " + QByteArray::number(data);
        case HELP_CONTENTS:
            return QByteArray("show contents\nsetSource ") + kContentsUrl;
        case HELP_PARTIALKEY:
            return data == 0 ? QByteArray("show index") : QByteArray();
        case HELP_HELPONHELP:
            return QByteArray("setSource ") + kHelpOnHelpUrl;
        default:
            return {};
    }
}

}  // namespace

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
    const QByteArray line = ViewerCommand(request.command, request.data);
    if (line.isEmpty()) return false;
    return EnsureViewer(request.helpFile) && Send(line);
}

bool HelpEngine::ViewerRunning() const {
    return viewer_ && viewer_->state() == QProcess::Running;
}

// Starts the viewer unless the one started before still runs (the user may have closed
// it since). The help file is looked up beside the executable.
bool HelpEngine::EnsureViewer(const std::string& helpFile) {
    if (ViewerRunning()) return true;
    EndViewer();
    const QString collection =
        QDir(QCoreApplication::applicationDirPath()).filePath(SjisToQString(helpFile));
    // Owned by the application object as well, so that a viewer still open when the
    // program ends without HELP_QUIT goes with it.
    viewer_ = new QProcess(QCoreApplication::instance());
    viewer_->setProcessChannelMode(QProcess::ForwardedChannels);
    viewer_->start(viewerPath_, {QStringLiteral("-collectionFile"), collection,
                                 QStringLiteral("-enableRemoteControl")});
    if (viewer_->waitForStarted(kStartWait)) return true;
    EndViewer();
    return false;
}

bool HelpEngine::Send(const QByteArray& line) {
    const QByteArray command = line + '\n';
    if (viewer_->write(command) != command.size()) return false;
    viewer_->waitForBytesWritten(kWriteWait);
    return true;
}

// Ends the viewer this engine started, if any: asked politely first, killed if it stays.
void HelpEngine::EndViewer() {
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
