// The help engine against a recording stand-in for the viewer (fakeviewer.cpp), which reads
// its input as the real viewer does and logs its pid, its argv and every command it acts on.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QRect>
#include <QScreen>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include "platform/qt/application.h"
#include "platform/qt/helpengine.h"
#include "tests/gui/help/sequence.h"
#include "tests/support/tempdir.h"

namespace {

using platform::HelpEngine;
using platform::HelpRequest;

const QString kContents = "setSource qthelp://jp.rumoxit.help/doc/index.html";
const QString kHelpOnHelp = "setSource qthelp://jp.rumoxit.help/doc/helponhelp.html";

class HelpEngineTest : public ::testing::Test {
  protected:
    // The stand-in logs beside the path it is started by: a link in this test's folder.
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        ASSERT_TRUE(QFile::link(RUMOXIT_FAKE_VIEWER, StandInPath()));
        engine_.SetViewerPath(StandInPath());
    }

    QString StandInPath() const { return QString::fromStdString(dir_ / "viewer"); }

    // The log without the pid lines, which differ from run to run.
    QStringList Log() const {
        QFile file(QString::fromStdString(dir_ / "viewer.log"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        QStringList lines;
        for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
            if (!line.isEmpty() && !line.startsWith("pid ")) lines << line;
        }
        return lines;
    }

    // Viewer pids in start order.
    QList<pid_t> Pids() const {
        QFile file(QString::fromStdString(dir_ / "viewer.log"));
        QList<pid_t> pids;
        if (!file.open(QIODevice::ReadOnly)) return pids;
        for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
            if (line.startsWith("pid ")) pids << line.mid(4).toInt();
        }
        return pids;
    }

    // The stand-in writes its log after it has started: wait until the log has `count` lines.
    bool WaitForLog(qsizetype count) const {
        return QTest::qWaitFor([&] { return Log().size() >= count; }, 10000);
    }

    bool Send(int command, int32_t data) {
        return engine_.Request(HelpRequest{&window_, "RUMOXIT.HLP", command, data});
    }

    // The help file beside the executable, the viewer's window on the screen (its rules have
    // their own test below) and its messages in Japanese whatever this process's locale.
    static QString ExpectedArgv() {
        const QRect r =
            platform::HelpViewerRect(QGuiApplication::primaryScreen()->availableGeometry());
        return "argv -collectionFile " +
               QDir(QCoreApplication::applicationDirPath()).filePath("RUMOXIT.HLP") +
               " -enableRemoteControl -qwindowgeometry " +
               QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()) +
               " LANGUAGE=ja";
    }

    test_support::TempDir dir_;
    QWidget window_;
    HelpEngine engine_;
};

// One viewer for a run of requests, started at the first with the help file beside the
// executable; every command becomes its remote-control lines, in order.
TEST_F(HelpEngineTest, CommandsGoToOneViewerStartedAtTheFirstRequest) {
    struct Case {
        int command;
        int32_t data;
        QStringList lines;
    };
    const Case cases[] = {
        {platform::HELP_CONTEXT, 2000, {"activateIdentifier 2000"}},
        {platform::HELP_CONTEXT, 3000, {"activateIdentifier 3000"}},
        {platform::HELP_CONTENTS, 0, {"show contents", kContents}},
        {platform::HELP_PARTIALKEY, 0, {"show index"}},
        {platform::HELP_HELPONHELP, 0, {kHelpOnHelp}},
    };
    EXPECT_FALSE(engine_.ViewerRunning());
    QStringList expected{ExpectedArgv()};
    for (const Case& c : cases) {
        EXPECT_TRUE(Send(c.command, c.data)) << c.command;
        EXPECT_TRUE(engine_.ViewerRunning());
        expected << c.lines;
        ASSERT_TRUE(WaitForLog(expected.size())) << Log().join('|').toStdString();
    }
    EXPECT_EQ(Log(), expected);
    EXPECT_EQ(Pids().size(), 1);
}

// HELP_QUIT ends the viewer the engine started and never starts one; a later request
// starts a new viewer.
TEST_F(HelpEngineTest, QuitEndsTheViewerAndStartsNone) {
    EXPECT_TRUE(Send(platform::HELP_QUIT, 0));
    EXPECT_FALSE(engine_.ViewerRunning());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir_ / "viewer.log")));

    ASSERT_TRUE(Send(platform::HELP_CONTEXT, 2000));
    ASSERT_TRUE(WaitForLog(2));
    const pid_t first = Pids().value(0);
    ASSERT_GT(first, 0);

    EXPECT_TRUE(Send(platform::HELP_QUIT, 0));
    EXPECT_FALSE(engine_.ViewerRunning());
    EXPECT_NE(kill(first, 0), 0) << "the viewer still runs";
    EXPECT_TRUE(Send(platform::HELP_QUIT, 0));
    EXPECT_EQ(Pids().size(), 1);

    ASSERT_TRUE(Send(platform::HELP_CONTEXT, 3000));
    ASSERT_TRUE(WaitForLog(4));
    EXPECT_EQ(Log(), QStringList({ExpectedArgv(), "activateIdentifier 2000", ExpectedArgv(),
                                  "activateIdentifier 3000"}));
    EXPECT_EQ(Pids().size(), 2);
}

// A viewer the user has closed is started again at the next request.
TEST_F(HelpEngineTest, ViewerClosedByTheUserIsStartedAgain) {
    ASSERT_TRUE(Send(platform::HELP_CONTEXT, 2000));
    ASSERT_TRUE(WaitForLog(2));
    ASSERT_EQ(kill(Pids().value(0), SIGTERM), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !engine_.ViewerRunning(); }, 10000));

    EXPECT_TRUE(Send(platform::HELP_CONTENTS, 0));
    ASSERT_TRUE(WaitForLog(5));
    EXPECT_EQ(Log().mid(2), QStringList({ExpectedArgv(), "show contents", kContents}));
    EXPECT_EQ(Pids().size(), 2);
}

// F1, Contents, keyword search, how to use help, Contents, asked faster than the viewer
// starts and reads: each request still gets exactly the commands of its own row, in order,
// so the second Contents shows the contents page rather than the page asked for before.
TEST_F(HelpEngineTest, EveryRequestDoesWhatItsRowSaysWhateverCameBefore) {
    for (const HelpStep& step : kHelpSequence) EXPECT_TRUE(Send(step.command, step.data));
    EXPECT_FALSE(engine_.CommandsRead()) << "the viewer is still starting";
    const QStringList expected{
        ExpectedArgv(), "activateIdentifier 2000", "show contents", kContents, "show index",
        kHelpOnHelp,    "show contents",           kContents};
    ASSERT_TRUE(WaitForLog(expected.size())) << Log().join('|').toStdString();
    EXPECT_EQ(Log(), expected);
    EXPECT_TRUE(QTest::qWaitFor([&] { return engine_.CommandsRead(); }, 10000));

    // Once the viewer has caught up, a request is read at once.
    EXPECT_TRUE(Send(platform::HELP_HELPONHELP, 0));
    ASSERT_TRUE(WaitForLog(expected.size() + 1));
    EXPECT_EQ(Log().last(), kHelpOnHelp);
    EXPECT_EQ(Pids().size(), 1);
}

// A request made while earlier commands still wait for the viewer, which then goes: the
// waiting commands go with it, and the next request starts a new viewer with its own.
TEST_F(HelpEngineTest, CommandsWaitingForAViewerThatEndsAreDropped) {
    ASSERT_TRUE(Send(platform::HELP_CONTENTS, 0));
    ASSERT_TRUE(WaitForLog(1));
    ASSERT_EQ(kill(Pids().value(0), SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !engine_.ViewerRunning(); }, 10000));
    EXPECT_FALSE(engine_.CommandsRead());

    ASSERT_TRUE(Send(platform::HELP_HELPONHELP, 0));
    ASSERT_TRUE(WaitForLog(3));
    EXPECT_EQ(Log(), QStringList({ExpectedArgv(), ExpectedArgv(), kHelpOnHelp}));
    EXPECT_EQ(Pids().size(), 2);
}

// Requests the viewer has nothing for are not taken, and start no viewer.
TEST_F(HelpEngineTest, RequestsWithoutCounterpartAreNotTaken) {
    const HelpRequest requests[] = {
        {&window_, "RUMOXIT.HLP", 0, 0},
        {&window_, "RUMOXIT.HLP", 99, 2000},
        {&window_, "RUMOXIT.HLP", platform::HELP_PARTIALKEY, 1234},
        {&window_, "", platform::HELP_CONTEXT, 2000},
    };
    for (const HelpRequest& request : requests) {
        EXPECT_FALSE(engine_.Request(request)) << request.command;
    }
    EXPECT_FALSE(engine_.ViewerRunning());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir_ / "viewer.log")));
}

// A viewer that is not installed: nothing is taken, and nothing breaks.
TEST_F(HelpEngineTest, MissingViewerTakesNothing) {
    engine_.SetViewerPath(QString::fromStdString(dir_ / "no-such-viewer"));
    EXPECT_FALSE(Send(platform::HELP_CONTEXT, 2000));
    EXPECT_FALSE(Send(platform::HELP_CONTENTS, 0));
    EXPECT_FALSE(engine_.ViewerRunning());
    EXPECT_TRUE(Send(platform::HELP_QUIT, 0));
}

// The application's requests reach the program's engine on behalf of the main window,
// with the help file name as set.
TEST_F(HelpEngineTest, ApplicationRequestsNameTheMainWindow) {
    platform::HelpEngine& program = platform::ProgramHelpEngine();
    const QString viewer = program.ViewerPath();
    program.SetViewerPath(StandInPath());
    platform::TApplication& app = platform::Application();
    app.MainForm = &window_;
    app.SetHelpFile("RUMOXIT.HLP");

    EXPECT_TRUE(app.HelpContext(3000));
    EXPECT_EQ(program.LastRequest().window, &window_);
    EXPECT_EQ(program.LastRequest().helpFile, "RUMOXIT.HLP");
    EXPECT_EQ(program.LastRequest().command, platform::HELP_CONTEXT);
    EXPECT_EQ(program.LastRequest().data, 3000);
    ASSERT_TRUE(WaitForLog(2));
    EXPECT_EQ(Log(), QStringList({ExpectedArgv(), "activateIdentifier 3000"}));

    EXPECT_TRUE(app.HelpCommand(platform::HELP_QUIT, 0));
    EXPECT_FALSE(program.ViewerRunning());
    EXPECT_EQ(program.LastRequest().window, &window_);
    app.MainForm = nullptr;
    program.SetViewerPath(viewer);
}

// The testing hook takes the program's requests in place of the viewer.
TEST_F(HelpEngineTest, HookTakesTheProgramsRequests) {
    std::vector<HelpRequest> seen;
    platform::SetHelpHookForTesting([&](const HelpRequest& request) {
        seen.push_back(request);
        return false;
    });
    platform::Application().MainForm = &window_;
    platform::Application().SetHelpFile("RUMOXIT.HLP");
    EXPECT_FALSE(platform::Application().HelpCommand(platform::HELP_PARTIALKEY, 0));
    platform::SetHelpHookForTesting(nullptr);
    platform::Application().MainForm = nullptr;

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].window, &window_);
    EXPECT_EQ(seen[0].helpFile, "RUMOXIT.HLP");
    EXPECT_EQ(seen[0].command, platform::HELP_PARTIALKEY);
    EXPECT_EQ(seen[0].data, 0);
    EXPECT_FALSE(platform::ProgramHelpEngine().ViewerRunning());
}

// The viewer's window: its size where the screen has room, as much as there is where it has
// not, centred in the room the desktop's panels leave.
TEST(HelpViewerPlaceTest, TheViewersSizeCentredInTheRoomThereIs) {
    const struct {
        QRect available, viewer;
    } cases[] = {
        {{0, 0, 1024, 768}, {12, 24, 1000, 720}},
        {{0, 32, 1920, 1048}, {460, 196, 1000, 720}},     // below a panel
        {{1920, 0, 1280, 1024}, {2060, 152, 1000, 720}},  // a second screen
        {{0, 0, 800, 600}, {0, 0, 800, 600}},
        {{0, 24, 1024, 700}, {12, 24, 1000, 700}},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::HelpViewerRect(c.available), c.viewer);
}

// The viewer's interface in Japanese under any locale of the user's, whose locale
// categories stay as they were.
TEST(HelpViewerEnvironmentTest, JapaneseInterfaceWhateverTheLocale) {
    using Vars = QList<QPair<QString, QString>>;
    const Vars cases[] = {
        {},
        {{"LANG", "en_US.UTF-8"}},
        {{"LANG", "C"}, {"LC_CTYPE", "C.UTF-8"}},
        {{"LC_ALL", "de_DE.UTF-8"}, {"LANG", "fr_FR.UTF-8"}, {"LC_MESSAGES", "C"}},
        {{"LANGUAGE", "en:fr"}, {"LC_MESSAGES", "en_GB.UTF-8"}},
    };
    for (const Vars& vars : cases) {
        QProcessEnvironment user;
        user.insert("PATH", "/usr/bin");
        for (const auto& [name, value] : vars) user.insert(name, value);
        QProcessEnvironment want = user;
        want.insert("LANGUAGE", "ja");
        EXPECT_EQ(platform::HelpViewerEnvironment(user), want)
            << user.toStringList().join(' ').toStdString();
    }
}

}  // namespace
