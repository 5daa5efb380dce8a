// The extension history in RUMOXIT.ini beside the executable, or in the user's configuration
// folder when the program's folder is not the user's to write: loaded when the search window
// is created, written when it closes.

#include <sys/stat.h>
#include <unistd.h>

#include "platform/qt/application.h"
#include "platform/qt/qtext.h"
#include "tests/gui/shell/shelltest.h"
#include "tests/support/asuser.h"
#include "ui_frmabout.h"
#include "ui_frmmain.h"

namespace {

class HistoryTest : public ShellTest {
  protected:
    // Items as the search command leaves them: `top` moved or added to the front in turn.
    void UseInOrder(const QStringList& patterns) {
        QComboBox* box = StartUi().ComboBox1;
        for (const QString& p : patterns) {
            const int at = box->findText(p, Qt::MatchFixedString);
            if (at > 0) box->removeItem(at);
            if (at != 0) box->insertItem(0, p);
        }
    }
};

TEST_F(HistoryTest, UsedPatternsComeFirstAndOnlyNewOnesAreAddedToTheFile) {
    WriteIni("[Extensions]\r\nBAK=\r\nTMP=\r\nOLD=\r\n");
    CreateSearchWindow();
    EXPECT_EQ(ComboItems(), (QStringList{"BAK", "TMP", "OLD"}));
    EXPECT_EQ(StartUi().ComboBox1->currentText(), QStringLiteral("BAK"));
    UseInOrder({"TMP", "LOG", "ZIP"});
    ASSERT_EQ(ComboItems(), (QStringList{"ZIP", "LOG", "TMP", "BAK", "OLD"}));
    frmStart->close();
    EXPECT_EQ(ReadIni(), "[Extensions]\r\nBAK=\r\nTMP=\r\nOLD=\r\nZIP=\r\nLOG=\r\n");
    delete AboutBox;
    delete frmStart;
    CreateSearchWindow();
    EXPECT_EQ(ComboItems(), (QStringList{"BAK", "TMP", "OLD", "ZIP", "LOG"}));
    EXPECT_EQ(StartUi().ComboBox1->currentText(), QStringLiteral("BAK"));
}

TEST_F(HistoryTest, NoFileStartsEmptyAndOneSearchCreatesIt) {
    CreateSearchWindow();
    EXPECT_EQ(StartUi().ComboBox1->count(), 0);
    EXPECT_EQ(StartUi().ComboBox1->currentText(), QString());
    UseInOrder({"TXT"});
    frmStart->close();
    EXPECT_EQ(ReadIni(), "[Extensions]\r\nTXT=\r\n");
}

// Hand-written files: other sections and comments are kept, a value is emptied, section and
// keys match whatever their letter case, and LF line ends stay LF.
TEST_F(HistoryTest, HandWrittenFileIsUpdatedInPlace) {
    WriteIni("; mine\n[Other]\nBAK=keep\n[EXTENSIONS]\nTmp=1\nlong4=\n[Last]\nx=y\n");
    CreateSearchWindow();
    EXPECT_EQ(ComboItems(), (QStringList{"Tmp", "long4"}));
    StartUi().ComboBox1->setItemText(0,
                                     QStringLiteral("TMP"));  // same key, other case
    UseInOrder({"ZIP"});
    frmStart->close();
    EXPECT_EQ(ReadIni(),
              "; mine\n[Other]\nBAK=keep\n[EXTENSIONS]\nTmp=\nlong4=\nZIP=\n[Last]\nx=y\n");
}

// More names than the 8192-byte key list holds: the names that fit whole are loaded, the
// one cut short by the buffer's end is not, and the save leaves the file as it was.
TEST_F(HistoryTest, KeyListCutAtTheBufferEndLoadsOnlyWholeNames) {
    std::string ini = "[Extensions]\r\n";
    for (int i = 0; i < 1100; ++i) ini += "KEY" + std::to_string(1000 + i) + "=\r\n";
    WriteIni(ini);
    CreateSearchWindow();
    // Each name takes 8 bytes with its NUL; 8190 bytes come back: 1023 whole names and
    // "KEY202", the first six bytes of KEY2023.
    ASSERT_EQ(StartUi().ComboBox1->count(), 1023);
    EXPECT_EQ(StartUi().ComboBox1->itemText(1022), QStringLiteral("KEY2022"));
    EXPECT_EQ(StartUi().ComboBox1->findText(QStringLiteral("KEY202")), -1);
    frmStart->close();
    EXPECT_EQ(ReadIni(), ini);
}

// An empty pattern (a search with the extension condition and an empty field) stays in the
// list for the run but is not written: as an empty key it would end every later load.
TEST_F(HistoryTest, EmptyPatternIsNotWritten) {
    WriteIni("[Extensions]\r\nBAK=\r\n");
    CreateSearchWindow();
    UseInOrder({"", "OLD"});
    ASSERT_EQ(ComboItems(), (QStringList{"OLD", "", "BAK"}));
    frmStart->close();
    EXPECT_EQ(ReadIni(), "[Extensions]\r\nBAK=\r\nOLD=\r\n");
}

// A failed write is reported in the error box with the file's path, and the close goes on:
// HELP_QUIT is sent and the window ends. The file is left as it was.
TEST_F(HistoryTest, FailedSaveShowsTheErrorAndTheCloseGoesOn) {
    WriteIni("[Extensions]\r\nBAK=\r\n");
    CreateSearchWindow();
    UseInOrder({"ZIP"});
    platform::SetProfileWriteHookForTesting([](const std::string&) { return true; });
    help_.clear();
    frmStart->close();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].kind, platform::BoxKind::Error);
    EXPECT_EQ(boxes_[0].caption, QStringLiteral("Rumoxit"));
    EXPECT_EQ(boxes_[0].text,
              QString::fromStdString(IniPath()) + QStringLiteral(u" に書き込めません。"));
    ASSERT_EQ(help_.size(), 1u);
    EXPECT_EQ(help_[0].command, platform::HELP_QUIT);
    EXPECT_FALSE(frmStart->isVisible());
    EXPECT_EQ(ReadIni(), "[Extensions]\r\nBAK=\r\n");
}

// Keys that have no exact Unicode form are shown as best they can be, but stay their own
// bytes: picked from the list and searched with, they match themselves (no new entry), and
// the save leaves the file as it was instead of adding '?' keys.
TEST_F(HistoryTest, KeysWithoutAnExactUnicodeFormKeepTheirBytes) {
    const std::string ini =
        "[Extensions]\r\nA\x80"
        "B=\r\n\xFD=\r\nA\x81=\r\n\x87\x90=\r\n\x81\xE0=\r\n";
    WriteIni(ini);
    CreateSearchWindow();
    TfrmStart& f = *frmStart;
    ASSERT_EQ(StartUi().ComboBox1->count(), 5);
    const std::string bytes[] = {
        "A\x80"
        "B",
        "\xFD", "A\x81", "\x87\x90", "\x81\xE0"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(f.HistoryItem(i), bytes[i]) << i;
    std::string field;
    ASSERT_TRUE(f.ExtensionText(field));
    EXPECT_EQ(field, bytes[0]);
    // ≒ in its NEC form 87 90 shows as the same character as 81 E0; picking either gives
    // its own bytes.
    StartUi().ComboBox1->setCurrentIndex(3);
    emit StartUi().ComboBox1->activated(3);
    ASSERT_TRUE(f.ExtensionText(field));
    EXPECT_EQ(field, bytes[3]);
    f.PutFirstInHistory(field);
    EXPECT_EQ(StartUi().ComboBox1->count(), 5);
    EXPECT_EQ(f.HistoryItem(0), bytes[3]);
    EXPECT_EQ(f.HistoryItem(4), bytes[4]);
    f.close();
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(ReadIni(), ini);
}

// Patterns the file could not give back as the same key are kept for the run but not
// written, so they never add a line at each close.
TEST_F(HistoryTest, PatternsTheFileCannotHoldAreNotWritten) {
    WriteIni("[Extensions]\r\nBAK=\r\n");
    CreateSearchWindow();
    UseInOrder({"=", "A=B", ";X", "[X]", "ZIP"});
    frmStart->close();
    EXPECT_EQ(ReadIni(), "[Extensions]\r\nBAK=\r\nZIP=\r\n");
}

// The settings file's place as an ordinary user sees it (root, for whom every folder is
// writable, hands each test to nobody in a child). The program stands in a folder of its own
// whose permissions each test sets.
class HistoryPlaceTest : public HistoryTest {
  protected:
    void SetUp() override {
        if (test_support::HandsTestsToUser()) return;
        HistoryTest::SetUp();
        dir_.Mkdir("prog");
        platform::SetExecutablePathForTesting(Path("prog/RUMOXIT.EXE"));
        oldConfig_ = qgetenv("XDG_CONFIG_HOME");
        hadConfig_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(Path("config")));
    }
    void TearDown() override {
        if (test_support::HandsTestsToUser()) return;
        hadConfig_ ? qputenv("XDG_CONFIG_HOME", oldConfig_) : qunsetenv("XDG_CONFIG_HOME");
        HistoryTest::TearDown();
    }
    void LockProgramFolder() { ASSERT_EQ(chmod(Path("prog").c_str(), 0555), 0); }
    std::string ConfigIni() const { return Path("config/rumoxit/RUMOXIT.ini"); }
    static bool Exists(const std::string& path) {
        return QFile::exists(QString::fromStdString(path));
    }
    void Reopen() {
        delete AboutBox;
        delete frmStart;
        CreateSearchWindow();
    }

    QByteArray oldConfig_;
    bool hadConfig_ = false;
};

TEST_F(HistoryPlaceTest, ReadOnlyProgramFolderKeepsTheFileInTheConfigFolder) {
    if (test_support::RanAsUser()) return;
    LockProgramFolder();
    CreateSearchWindow();
    frmStart->close();
    EXPECT_FALSE(Exists(Path("config"))) << "nothing to save, no folder made";
    Reopen();
    UseInOrder({"TXT", "BAK"});
    frmStart->close();
    EXPECT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    EXPECT_FALSE(Exists(Path("prog/RUMOXIT.ini")));
    EXPECT_EQ(test_support::ReadAll(ConfigIni()), "[Extensions]\r\nBAK=\r\nTXT=\r\n");
    struct stat st;
    ASSERT_EQ(stat(Path("config/rumoxit").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    Reopen();
    EXPECT_EQ(ComboItems(), (QStringList{"BAK", "TXT"}));
}

TEST_F(HistoryPlaceTest, WritableProgramFolderKeepsTheFileBesideIt) {
    if (test_support::RanAsUser()) return;
    dir_.Write("prog/RUMOXIT.ini", "[Extensions]\nOLD=\n");
    CreateSearchWindow();
    EXPECT_EQ(ComboItems(), (QStringList{"OLD"}));
    UseInOrder({"ZIP"});
    frmStart->close();
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(test_support::ReadAll(Path("prog/RUMOXIT.ini")), "[Extensions]\nOLD=\nZIP=\n");
    EXPECT_FALSE(Exists(Path("config")));
}

// A read-only program folder holding a settings file the user may write (a stick mounted
// read-only for the folder, a shared install with a file per user): that file is read and
// written in place, and nothing goes to the configuration folder.
TEST_F(HistoryPlaceTest, ReadOnlyProgramFolderWithItsFileUsesThatFile) {
    if (test_support::RanAsUser()) return;
    dir_.Write("prog/RUMOXIT.ini", "[Extensions]\r\nOLD=\r\n");
    LockProgramFolder();
    CreateSearchWindow();
    EXPECT_EQ(ComboItems(), (QStringList{"OLD"}));
    UseInOrder({"ZIP"});
    frmStart->close();
    EXPECT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    EXPECT_EQ(test_support::ReadAll(Path("prog/RUMOXIT.ini")), "[Extensions]\r\nOLD=\r\nZIP=\r\n");
    EXPECT_FALSE(Exists(Path("config")));
}

// A configuration folder that cannot be made: the error names the file that could not be
// written, and the close goes on.
TEST_F(HistoryPlaceTest, UnwritableConfigFolderIsReportedWithItsPath) {
    if (test_support::RanAsUser()) return;
    LockProgramFolder();
    dir_.Mkdir("locked");
    ASSERT_EQ(chmod(Path("locked").c_str(), 0555), 0);
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(Path("locked/config")));
    CreateSearchWindow();
    UseInOrder({"TXT"});
    frmStart->close();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].kind, platform::BoxKind::Error);
    EXPECT_EQ(boxes_[0].text, QString::fromStdString(Path("locked/config/rumoxit/RUMOXIT.ini")) +
                                  QStringLiteral(u" に書き込めません。"));
    EXPECT_FALSE(frmStart->isVisible());
}

// A settings file its owner made read-only is not written behind the user's back: the close
// shows the error with the file's path, and the file keeps its bytes and its inode.
TEST_F(HistoryPlaceTest, ReadOnlySettingsFileIsReportedAndLeftAlone) {
    if (test_support::RanAsUser()) return;
    const std::string ini = Path("prog/RUMOXIT.ini");
    const std::string before = "[Extensions]\r\nTMP=1\r\n";
    dir_.Write("prog/RUMOXIT.ini", before);
    ASSERT_EQ(chmod(ini.c_str(), 0444), 0);
    struct stat was {};
    ASSERT_EQ(stat(ini.c_str(), &was), 0);
    CreateSearchWindow();
    UseInOrder({"ZIP"});
    frmStart->close();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].kind, platform::BoxKind::Error);
    EXPECT_EQ(boxes_[0].text, QString::fromStdString(ini) + QStringLiteral(u" に書き込めません。"));
    EXPECT_FALSE(frmStart->isVisible());
    struct stat is {};
    ASSERT_EQ(stat(ini.c_str(), &is), 0);
    EXPECT_EQ(is.st_ino, was.st_ino);
    EXPECT_EQ(test_support::ReadAll(ini), before);
    EXPECT_FALSE(Exists(Path("config"))) << "the settings file stays where it is";
}

}  // namespace
