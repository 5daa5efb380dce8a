// Common ground of the shell's window tests: the program stands in a temporary folder
// (its settings file RUMOXIT.ini there), two drives c: and d: are injected, message boxes
// are answered by a recorder, and help requests are recorded instead of reaching a viewer.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <functional>
#include <sstream>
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

struct RecordedBox {
    platform::BoxKind kind;
    QString caption;
    QString text;
};

class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        platform::SetExecutablePathForTesting(Path("RUMOXIT.EXE"));
        platform::DriveTable drives = platform::DriveTable::FromMountInfo("");
        for (const char* letter : {"c", "d"}) {
            ASSERT_TRUE(QDir(dir_.path()).mkdir(QString::fromLatin1(letter)));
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

    std::string Path(const std::string& name) const {
        return dir_.filePath(QString::fromStdString(name)).toStdString();
    }
    std::string IniPath() const { return Path("RUMOXIT.ini"); }

    void WriteIni(const std::string& bytes) const {
        std::ofstream(IniPath(), std::ios::binary) << bytes;
    }
    std::string ReadIni() const {
        std::ifstream in(IniPath(), std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

    QStringList ComboItems() const {
        QStringList items;
        for (int i = 0; i < frmStart->ComboBox1->count(); ++i) {
            items << frmStart->ComboBox1->itemText(i);
        }
        return items;
    }

    QTemporaryDir dir_;
    std::vector<RecordedBox> boxes_;
    std::vector<platform::HelpRequest> help_;
    std::function<void()> onBox_;
    int boxAnswer_ = platform::mrOk;
};
