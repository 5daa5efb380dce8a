// rumoxit-guibench TREE [same|ext PATTERN]: the windows' costs on one tree, offscreen.
//
// Prints, one "name value unit" line each:
//   click_to_results  the search command from the click until the result window is shown
//   walk_nullpump / walk_windowpump  the walk, filter and listing alone, without and with
//                     the window's pump (best of three each), and the difference in per cent
//   walk_tail         the walk's last stretch without a pump call (the final ordering)
//   max_pump_gap      the longest time between two pump calls of the walk
//   dispatch_time / dispatch_share  the time spent inside the pump's dispatching during
//                     one walk, and its share of that walk
//   max_gap_walk / max_gap_filter  the longest time a pending event (an Abort click, the
//                     face's tick) waited during the walk and during the same-name filter
//   abort_join        the longest time from an Abort click, at several points of the walk, the
//                     ordering and the filter, until the search returned with every thread joined
//   refill_end        one refill of the last full page (mean of many)
//   recount_click     one selection copy-back with its recount (mean of many)
//   peak_rss          the process's peak resident memory
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Fdlg/fdlg.h"
#include "Flist/flist.h"
#include "Frmmain/frmmain.h"
#include "Frmmain/qtpump.h"
#include "app/startup.h"
#include "platform/drives.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/qtext.h"
#include "search/filelist.h"
#include "search/formats.h"
#include "search/walker.h"
#include "ui_flist.h"
#include "ui_frmmain.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void Print(const char* name, double value, const char* unit) {
    std::printf("%-18s %12.3f %s\n", name, value, unit);
    std::fflush(stdout);
}

// Records the longest gap between the ticks of a 1 ms timer: how long a click or the
// face's tick can wait for the search to dispatch it.
class GapMeter {
  public:
    GapMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            if (last_ != Clock::time_point()) worst_ = std::max(worst_, now - last_);
            last_ = now;
        });
        timer_.start(1);
    }
    double WorstMs() const { return Ms(worst_); }

  private:
    QTimer timer_;
    Clock::time_point last_{};
    Clock::duration worst_{};
};

struct Conditions {
    bool same = true;
    std::string ext;
};

double WalkMs(char letter, const std::string& root, const Conditions& c,
              search::MessagePump& pump) {
    search::SearchAborted = 0;
    search::SetExtPattern(c.ext.empty() ? "*" : c.ext);
    const Clock::time_point t0 = Clock::now();
    search::FileList& list = search::CreateFileList();
    search::AllFileSearchCore(list, letter, root, pump, platform::HostDirEnumerator(),
                              search::WalkThreads());
    if (c.same) list.SameFileSearch(pump);
    search::ListNodes(list);
    const double ms = Ms(Clock::now() - t0);
    search::DisposeFileList();
    return ms;
}

// The longest event waits in the walk and in the filter, with the window's pump, and the
// time from the walk's last pump call to its return, when nothing can be dispatched.
void MeasureEventGaps(char letter, const std::string& root, const Conditions& c) {
    QtMessagePump pump;
    search::SearchAborted = 0;
    search::SetExtPattern(c.ext.empty() ? "*" : c.ext);
    search::FileList& list = search::CreateFileList();
    auto meter = std::make_unique<GapMeter>();
    const Clock::time_point start = Clock::now();
    Clock::time_point lastPump = Clock::now();
    Clock::duration maxPumpGap{};
    QtMessagePump::SetObserverForTesting([&lastPump, &maxPumpGap] {
        const Clock::time_point now = Clock::now();
        maxPumpGap = std::max(maxPumpGap, now - lastPump);
        lastPump = now;
    });
    search::AllFileSearchCore(list, letter, root, pump, platform::HostDirEnumerator(),
                              search::WalkThreads());
    const Clock::time_point returned = Clock::now();
    QtMessagePump::SetObserverForTesting(nullptr);
    pump.Flush();
    Print("max_gap_walk", meter->WorstMs(), "ms");
    Print("walk_tail", Ms(returned - lastPump), "ms");
    Print("max_pump_gap", Ms(maxPumpGap), "ms");
    Print("dispatches", static_cast<double>(pump.Dispatches()), "");
    Print("dispatch_time", Ms(pump.DispatchTime()), "ms");
    Print("dispatch_share", 100.0 * Ms(pump.DispatchTime()) / Ms(returned - start), "%");
    meter = std::make_unique<GapMeter>();
    if (c.same) list.SameFileSearch(pump);
    pump.Flush();
    Print("max_gap_filter", meter->WorstMs(), "ms");
    meter.reset();
    search::DisposeFileList();
}

// An Abort click at each of several points of the walk, filter and listing (fractions of
// `fullMs`, the whole search with the window's pump): the longest time from the click being
// dispatched until the search has returned, its threads joined.
void MeasureAbort(char letter, const std::string& root, const Conditions& c, double fullMs) {
    double worst = 0;
    for (const double at : {0.02, 0.1, 0.3, 0.5, 0.7, 0.9, 0.97}) {
        QtMessagePump pump;
        search::SearchAborted = 0;
        search::SetExtPattern(c.ext.empty() ? "*" : c.ext);
        search::FileList& list = search::CreateFileList();
        Clock::time_point clicked{};
        QTimer click;  // gone with this round, fired or not
        click.setSingleShot(true);
        click.setTimerType(Qt::PreciseTimer);
        QObject::connect(&click, &QTimer::timeout, [&clicked] {
            clicked = Clock::now();
            search::SearchAborted = 1;
        });
        click.start(static_cast<int>(at * fullMs));
        search::AllFileSearchCore(list, letter, root, pump, platform::HostDirEnumerator(),
                                  search::WalkThreads());
        if (c.same && search::SearchAborted == 0) list.SameFileSearch(pump);
        if (search::SearchAborted == 0) search::ListNodes(list);
        const Clock::time_point returned = Clock::now();
        if (clicked != Clock::time_point()) worst = std::max(worst, Ms(returned - clicked));
        search::DisposeFileList();
        search::SearchAborted = 0;
    }
    Print("abort_join", worst, "ms");
}

void MeasureResultWindow() {
    const int rounds = 2000;
    // The last full page.
    frmFlist->UiForTesting().ScrollBar1->setValue(std::max(frmFlist->FileCount - PageRows + 1, 1));
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) frmFlist->ScrollBar1Change();
    Print("refill_end", Ms(Clock::now() - t0) / rounds, "ms");
    t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        frmFlist->UiForTesting()
            .ListBox1->item(i % frmFlist->UiForTesting().ListBox1->count())
            ->setSelected(i % 3 != 0);
    }
    Print("recount_click", Ms(Clock::now() - t0) / rounds, "ms");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: rumoxit-guibench TREE [same|ext PATTERN]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    Conditions cond;
    if (argc >= 4 && std::strcmp(argv[2], "ext") == 0) cond = {false, argv[3]};
    platform::DriveTable table;
    if (!table.Inject('x', argv[1])) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    const std::string root = table.Find('x')->root;
    platform::SetDrives(table);
    platform::SetDialogHookForTesting([](platform::BoxKind, const QString&, const QString& text) {
        std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
        return int(platform::mrOk);
    });
    app::CreateForms();

    search::NullPump null;
    // PUMP_MS: the dispatch period to try (default: the program's).
    const char* period = std::getenv("PUMP_MS");
    QtMessagePump pump =
        period ? QtMessagePump(std::chrono::milliseconds(std::atoi(period))) : QtMessagePump();
    // Best of three each, alternating, after one run that warms the caches.
    WalkMs('x', root, cond, null);
    double bare = 1e300, pumped = 1e300;
    for (int i = 0; i < 3; ++i) {
        bare = std::min(bare, WalkMs('x', root, cond, null));
        pumped = std::min(pumped, WalkMs('x', root, cond, pump));
    }
    Print("walk_nullpump", bare, "ms");
    Print("walk_windowpump", pumped, "ms");
    Print("pump_share", 100.0 * (pumped - bare) / bare, "%");
    MeasureEventGaps('x', root, cond);
    MeasureAbort('x', root, cond, pumped);

    Ui::TfrmStart& start = frmStart->UiForTesting();
    start.ListBox1->item(start.ListBox1->count() - 1)->setSelected(true);
    start.CheckBox1->setChecked(cond.same);
    start.CheckBox2->setChecked(!cond.ext.empty());
    start.ComboBox1->setEditText(platform::SjisToQString(cond.ext));
    Clock::time_point clicked;
    bool shown = false;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!frmFlist->isVisible() || shown) return;
        shown = true;
        Print("click_to_results", Ms(Clock::now() - clicked), "ms");
        Print("files", frmFlist->FileCount, "");
        MeasureResultWindow();
        frmFlist->close();
    });
    poll.start();
    clicked = Clock::now();
    frmStart->SpeedButton2Click();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    Print("peak_rss", static_cast<double>(ru.ru_maxrss) / 1024.0, "MiB");
    app::DestroyForms();
    return shown ? 0 : 1;
}
