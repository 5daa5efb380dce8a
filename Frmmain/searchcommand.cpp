// The search command and the search logic of the search window: thin wrappers over the
// search core, driven with the window's message pump so that the progress dialog animates
// and its Abort button works while the search runs.
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "Fdlg/fdlg.h"
#include "Flist/flist.h"
#include "Frmmain/frmmain.h"
#include "Frmmain/qtpump.h"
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
    try {
        totals = RunSearch();
    } catch (const std::bad_alloc&) {
        enoughMemory = false;
    } catch (const search::WalkFailure& failure) {
        // A drive could not be walked to its end: what was found is not the drive's
        // contents, and is not shown as if it were.
        cutShort = failure;
    }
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
        ShowCentred();
        return;
    }
    ShowCentred();
    search::DisposeFileList();
}
