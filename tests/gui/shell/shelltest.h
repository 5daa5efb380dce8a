// Common ground of the shell's window tests: the program stands in a temporary folder
// (its settings file RUMOXIT.ini there), two drives c: and d: are injected, message boxes
// are answered by a recorder, and help requests are recorded instead of reaching a viewer.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Frmabout/frmabout.h"
#include "Frmmain/frmmain.h"
#include "platform/drives.h"
#include "platform/profile.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/helpengine.h"
#include "platform/qt/tform.h"
#include "platform/settingspath.h"
#include "tests/support/controls.h"
#include "tests/support/tempdir.h"

using test_support::AboutUi;
using test_support::StartUi;

struct RecordedBox {
    platform::BoxKind kind;
    QString caption;
    QString text;
};

class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        platform::SetExecutablePathForTesting(Path("RUMOXIT.EXE"));
        platform::DriveTable drives = platform::DriveTable::FromMountInfo("");
        for (const char* letter : {"c", "d"}) {
            ASSERT_TRUE(std::filesystem::is_directory(dir_.Mkdir(letter)));
            ASSERT_TRUE(drives.Inject(letter[0], Path(letter)));
        }
        platform::SetDrives(std::move(drives));
        platform::SetDialogHookForTesting(
            [this](platform::BoxKind kind, const QString& caption, const QString& text) {
                boxes_.push_back({kind, caption, text});
                if (onBox_) onBox_();
                return boxAnswer_;
            });
        platform::SetHelpHookForTesting([this](const platform::HelpRequest& request) {
            help_.push_back(request);
            return true;
        });
    }

    void TearDown() override {
        delete AboutBox;
        delete frmStart;
        platform::SetDialogHookForTesting(nullptr);
        platform::SetHelpHookForTesting(nullptr);
        platform::SetProfileWriteHookForTesting(nullptr);
        platform::SetExecutablePathForTesting("");
    }

    // The search window as the program creates it (the main window, shown) and the About
    // box it opens.
    void CreateSearchWindow() {
        frmStart = new TfrmStart;
        frmStart->ShowCentred();
        AboutBox = new TAboutBox;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frmStart));
        QApplication::setActiveWindow(frmStart);
    }

    std::string Path(const std::string& name) const { return dir_ / name; }
    std::string IniPath() const { return Path("RUMOXIT.ini"); }

    void WriteIni(const std::string& bytes) const { dir_.Write("RUMOXIT.ini", bytes); }
    std::string ReadIni() const { return test_support::ReadAll(IniPath()); }

    QStringList ComboItems() const {
        QStringList items;
        for (int i = 0; i < StartUi().ComboBox1->count(); ++i) {
            items << StartUi().ComboBox1->itemText(i);
        }
        return items;
    }

    test_support::TempDir dir_;
    std::vector<RecordedBox> boxes_;
    std::vector<platform::HelpRequest> help_;
    std::function<void()> onBox_;
    int boxAnswer_ = platform::mrOk;
};
