// The search command and the search logic of the search window: thin wrappers over the
// search core, driven with the window's message pump so that the progress dialog animates
// and its Abort button works while the search runs.
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "Fdlg/fdlg.h"
#include "Flist/flist.h"
#include "Frmmain/frmmain.h"
#include "Frmmain/qtpump.h"
#include "platform/addressreserve.h"
#include "platform/drives.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/qtext.h"
#include "platform/sjis.h"
#include "search/filelist.h"
#include "search/formats.h"
#include "search/walker.h"
#include "ui_frmmain.h"

namespace {

QtMessagePump& WindowPump() {
    static QtMessagePump pump;
    return pump;
}

// The message of a search that ends without the result window, then the totals handed to
// the result window, which shows them when there are files. False when memory ran out.
bool ShowOutcome(const search::ListingTotals& totals) {
    if (search::SearchAborted != 0) {
        platform::ShowMessage(platform::Sjis(u8"検索を中止しました。"));
    } else if (totals.count == 0.0) {
        platform::ShowMessage(platform::Sjis(u8"検索条件にあったファイルは見つかりませんでした。"));
    }
    return frmFlist->ShowResults(totals);
}

// The address space the windows need once the search is over, kept from the search under a
// limit of the address space: Qt paints large areas on a pool of threads of its own (half
// the cores, from 4 to 8, or all of them where there are 4 or fewer), started when first
// needed and ended when idle, and waits for ever for a thread that could not start; and the
// result window's backing store, twice.
std::size_t RoomForTheWindows() {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const int cores = std::max(QThread::idealThreadCount(), 1);
    const auto painters = static_cast<std::size_t>(cores > 4 ? std::clamp(cores / 2, 4, 8) : cores);
    std::size_t screenBytes = 4 * 1920 * 1080;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize size = screen->size() * screen->devicePixelRatio();
        screenBytes =
            4 * static_cast<std::size_t>(size.width()) * static_cast<std::size_t>(size.height());
    }
    return 16 * kMiB + painters * (platform::ThreadStackBytes() + kMiB) + 2 * screenBytes;
}

}  // namespace

void TfrmStart::AllFileSearch(const std::string& path) {
    if (path.empty()) return;
    // A drive that has left the table since the list was filled has no files.
    const platform::Drive* drive = platform::Drives().Find(path[0]);
    search::FileList* list = search::CurrentFileList();
    if (!drive || !list) return;
    search::AllFileSearchCore(*list, *drive, WindowPump(), platform::FileServices(),
                              search::WalkThreads());
}

bool TfrmStart::ExtCheck(std::string_view ext) {
    return search::ExtCheck(ext);
}

void TfrmStart::SameFileSearch() {
    if (search::FileList* list = search::CurrentFileList()) list->SameFileSearch(WindowPump());
}

// The search proper: a new found-file list, one walk per selected drive (each named in the
// progress dialog), the same-name filter, and the listing, unless aborted. The list stays
// for the result window; the caller disposes it.
search::ListingTotals TfrmStart::RunSearch() {
    search::FileList& list = search::CreateFileList();
    for (int i = 0; i < ui_->ListBox1->count(); ++i) {
        if (!ui_->ListBox1->item(i)->isSelected()) continue;
        const std::string letter =
            platform::QStringToSjis(ui_->ListBox1->item(i)->text()).substr(0, 1);
        frmDlg->SetLabel1Caption(
            platform::SjisToQString(letter + platform::Sjis(u8"ドライブ検索中")));
        AllFileSearch(letter + ":\\");
        if (search::SearchAborted != 0) break;
    }
    if (search::SearchAborted == 0 && ui_->CheckBox1->isChecked()) SameFileSearch();
    search::ListingTotals totals;
    if (search::SearchAborted == 0) totals = search::ListNodes(list);
    return totals;
}

// The whole search, synchronously inside this click: the event dispatching happens in the
// walker's and the filter's pump calls only.
void TfrmStart::SpeedButton2Click() {
    search::SearchAborted = 0;
    const QPointer<QWidget> focused = focusWidget();
    hide();
    frmDlg->ShowCentred();
    if (ui_->CheckBox2->isChecked()) {
        std::string pattern;
        ExtensionText(pattern);
        search::SetExtPattern(pattern);
        PutFirstInHistory(pattern);
    } else {
        search::SetExtPattern("*");
    }
    WindowPump().Restart();
    search::ListingTotals totals;
    bool enoughMemory = true;
    std::optional<search::WalkFailure> cutShort;
    platform::AddressSpaceReserve forTheWindows(RoomForTheWindows());
    try {
        totals = RunSearch();
    } catch (const std::bad_alloc&) {
        enoughMemory = false;
    } catch (const search::WalkFailure& failure) {
        // A drive could not be walked to its end: what was found is not the drive's
        // contents, and is not shown as if it were.
        cutShort = failure;
    }
    forTheWindows.Release();
    if (enoughMemory && !cutShort) {
        frmDlg->hide();
        enoughMemory = ShowOutcome(totals);
    }
    if (!enoughMemory || cutShort) {
        // Out of memory or descriptors mid-search: give back every node obtained, leave the
        // result window empty and return to the search window, saying why, rather than
        // leave the program with all its windows hidden.
        search::DisposeFileList();
        frmFlist->ShowResults({});
        frmDlg->hide();
        platform::ShowError(cutShort ? search::WalkFailureText(*cutShort)
                                     : platform::Sjis(u8"メモリが足りません"));
        ComeBack(focused);
        return;
    }
    ComeBack(focused);
    search::DisposeFileList();
}

void TfrmStart::ComeBack(QWidget* focused) {
    ShowCentred();
    if (focused && isAncestorOf(focused) && focused->isEnabled() && focused->isVisibleTo(this))
        focused->setFocus(Qt::OtherFocusReason);
}
