// The help engine against the real viewer, Qt Assistant, on a private X server (Xvfb): after
// each sequence of requests the page the viewer shows is the one the last page-changing
// request asked for. The viewer is closed from its window (Ctrl+Q), which makes it store the
// pages it shows (LastShownPages) in its copy of the help collection, where the test reads
// them. Skipped where Xvfb, xdotool or the viewer are missing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHelpEngineCore>
#include <QLibraryInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>
#include <iterator>
#include <memory>

#include "platform/qt/application.h"
#include "platform/qt/helpengine.h"
#include "tests/gui/help/sequence.h"
#include "tests/support/tempdir.h"

namespace {

using platform::HelpEngine;
using platform::HelpRequest;

constexpr int kWait = 30000;  // ms for the X server, the viewer and xdotool

// Sets an environment variable for the life of the object (the viewer inherits it).
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (had_) {
            qputenv(name_, old_);
        } else {
            qunsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

// Runs a tool to its end; returns its standard output, empty when it fails.
QByteArray RunTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(kWait) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return p.readAllStandardOutput();
}

class RealViewerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const QString viewer =
            QLibraryInfo::path(QLibraryInfo::BinariesPath) + QStringLiteral("/assistant");
        for (const QString& tool : {QStringLiteral("Xvfb"), QStringLiteral("xdotool")}) {
            if (QStandardPaths::findExecutable(tool).isEmpty())
                GTEST_SKIP() << tool.toStdString() << " is not installed";
        }
        if (!QFile::exists(viewer)) GTEST_SKIP() << viewer.toStdString() << " is not installed";
        ASSERT_FALSE(dir_.path().empty());
        for (const char* name : {"RUMOXIT.HLP", "rumoxit.qch"}) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(RUMOXIT_HELP_DIR "/") + name, Path(name)));
        }
        StartXServer();
        engine_.SetViewerPath(viewer);
        for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            env_.push_back(std::make_unique<ScopedEnv>(var, Path(var).toLocal8Bit()));
        }
        env_.push_back(std::make_unique<ScopedEnv>("QT_QPA_PLATFORM", "xcb"));
    }

    void TearDown() override {
        engine_.Request(HelpRequest{nullptr, "", platform::HELP_QUIT, 0});
        env_.clear();
        if (xServer_.state() != QProcess::NotRunning) {
            xServer_.terminate();
            xServer_.waitForFinished(kWait);
        }
    }

    // Xvfb on the first free display, which it names on its standard output.
    void StartXServer() {
        xServer_.start(QStringLiteral("Xvfb"),
                       {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        ASSERT_TRUE(xServer_.waitForStarted(kWait));
        ASSERT_TRUE(QTest::qWaitFor([&] { return xServer_.canReadLine(); }, kWait));
        const QByteArray display = xServer_.readLine().trimmed();
        ASSERT_FALSE(display.isEmpty());
        env_.push_back(std::make_unique<ScopedEnv>("DISPLAY", ":" + display));
    }

    void Send(int command, int32_t data) {
        const std::string collection = dir_ / "RUMOXIT.HLP";
        EXPECT_TRUE(engine_.Request(HelpRequest{nullptr, collection, command, data}));
    }

    // Once the viewer has read every command and shows its window, closes it from the
    // keyboard; returns the file name of the page it showed last.
    std::string ClosedViewersPage() {
        EXPECT_TRUE(QTest::qWaitFor([&] { return engine_.CommandsRead(); }, kWait));
        const QByteArray id = RunTool(QStringLiteral("xdotool"),
                                      {"search", "--sync", "--onlyvisible", "--name", "^Rumoxit"})
                                  .split('\n')
                                  .value(0);
        if (id.isEmpty()) return "(no viewer window)";
        RunTool(QStringLiteral("xdotool"), {"windowfocus", "--sync", id, "key", "ctrl+q"});
        if (!QTest::qWaitFor([&] { return !engine_.ViewerRunning(); }, kWait))
            return "(the viewer did not close)";
        QHelpEngineCore stored(Path("XDG_DATA_HOME/rumoxit/RUMOXIT.HLP"));
        if (!stored.setupData()) return "(no stored state)";
        const QStringList pages =
            stored.customValue(QStringLiteral("LastShownPages")).toString().split('|');
        const int current = stored.customValue(QStringLiteral("LastTabPage")).toInt();
        return QUrl(pages.value(current)).fileName().toStdString();
    }

    QString Path(const char* name) const { return QString::fromStdString(dir_ / name); }

    test_support::TempDir dir_;
    QProcess xServer_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    HelpEngine engine_;
};

// Each case runs the first requests of the sequence in a fresh viewer, as fast as they come.
TEST_F(RealViewerTest, ShowsThePageOfTheLastRequestThatChangesIt) {
    const char* pages[] = {"search.html", "index.html", "index.html", "helponhelp.html",
                           "index.html"};
    static_assert(std::size(pages) == std::size(kHelpSequence));
    for (std::size_t steps = 1; steps <= std::size(kHelpSequence); ++steps) {
        SCOPED_TRACE(steps);
        QDir(Path("XDG_DATA_HOME")).removeRecursively();
        for (std::size_t i = 0; i < steps; ++i)
            Send(kHelpSequence[i].command, kHelpSequence[i].data);
        EXPECT_EQ(ClosedViewersPage(), pages[steps - 1]);
    }
}

}  // namespace
