// Shared by the window tests: recorded message boxes, found-file lists made to order, and
// running code once a modal window is up.
#pragma once

#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/dialogs.h"
#include "platform/qt/tform.h"
#include "search/filelist.h"
#include "search/formats.h"
#include "tests/support/controls.h"

namespace gui_test {

using test_support::DialogUi;
using test_support::ResultUi;
using test_support::StartUi;

struct Box {
    platform::BoxKind kind;
    QString text;
    QStringList shownWindows;  // the program's windows on screen while the box was up
};

// The visible top-level windows, by class name, in a stable order.
inline QStringList ShownWindows() {
    QStringList shown;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && qobject_cast<platform::TForm*>(w))
            shown << QString::fromLatin1(w->metaObject()->className());
    }
    shown.sort();
    return shown;
}

// Answers every message box (OK unless told otherwise) and keeps what it showed.
class BoxRecorder {
  public:
    BoxRecorder() {
        platform::SetDialogHookForTesting(
            [this](platform::BoxKind kind, const QString&, const QString& text) {
                boxes.push_back({kind, text, ShownWindows()});
                if (answers.empty()) return int(platform::mrOk);
                const int answer = answers.front();
                answers.pop_front();
                return answer;
            });
    }
    ~BoxRecorder() { platform::SetDialogHookForTesting(nullptr); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    std::vector<Box> boxes;
    std::deque<int> answers;
};

// Runs `action` once `window` is visible (it is shown modally by code the test is inside),
// as long as the returned timer lives.
inline std::unique_ptr<QTimer> WhenShown(QWidget* window, std::function<void()> action) {
    auto poll = std::make_unique<QTimer>();
    poll->setInterval(5);
    QTimer* timer = poll.get();
    QObject::connect(timer, &QTimer::timeout, [timer, window, action] {
        if (!window->isVisible()) return;
        timer->stop();
        action();
    });
    poll->start();
    return poll;
}

// A found-file list of files "F<i>.DAT" of the given sizes in "c:\", listed as the search
// command lists it (Mark 0, lines built).
inline void MakeList(const std::vector<int64_t>& sizes) {
    search::FileList& list = search::CreateFileList();
    const search::TDirRecord* dir = list.AddDir(nullptr, "", "c:\\", 'c', 1);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "F%06zu.DAT", i);
        search::TFindRecord rec{};
        rec.Attr = 0x20;
        std::tm midnight{};  // 2000-01-01 00:00:00, local time
        midnight.tm_year = 100;
        midnight.tm_mday = 1;
        midnight.tm_isdst = -1;
        rec.WrittenSec = std::mktime(&midnight);
        rec.Size = sizes[i];
        rec.Name = name;
        rec.Ino = static_cast<ino_t>(i + 1);
        list.Insert(rec, dir);
    }
    search::ListNodes(list);
}

// The count and byte total of the marked nodes, walking the whole list.
inline std::pair<double, double> FullRecount() {
    double count = 0.0, bytes = 0.0;
    for (search::PFileNode n = search::FileListHead->Next; n->Next; n = n->Next) {
        if (!n->Mark) continue;
        count += 1.0;
        bytes += static_cast<double>(n->Size);
    }
    return {count, bytes};
}

// A click on line `row` of a list box, as the user makes it.
inline void ClickRow(QListWidget* list, int row, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    const QRect r = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, mods, r.center());
}

}  // namespace gui_test
