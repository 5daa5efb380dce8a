// The search command and the search logic of the search window: thin wrappers over the
// search core, driven with the window's message pump so that the progress dialog animates
// and its Abort button works while the search runs.
#include <new>
#include <string>

#include "Fdlg/fdlg.h"
#include "Flist/flist.h"
#include "Frmmain/frmmain.h"
#include "platform/drives.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/qtext.h"
#include "platform/qt/qtpump.h"
#include "search/filelist.h"
#include "search/formats.h"
#include "search/walker.h"

namespace {

platform::QtMessagePump& WindowPump() {
    static platform::QtMessagePump pump;
    return pump;
}

}  // namespace

void TfrmStart::AllFileSearch(const std::string& path) {
    if (path.empty()) return;
    // A drive that has left the table since the list was filled has no files.
    const platform::Drive* drive = platform::Drives().Find(path[0]);
    if (!drive) return;
    search::AllFileSearchCore(drive->letter, drive->root, WindowPump());
}

bool TfrmStart::ExtCheck(std::string_view ext) { return search::ExtCheck(ext); }

void TfrmStart::SameFileSearch() { search::SameFileSearchCore(WindowPump()); }

void TfrmStart::SpeedButton2Click() {
    search::SearchAborted = 0;
    Hide();
    frmDlg->Show();
    search::SetExtPattern(CheckBox2->isChecked() ? platform::QStringToSjis(ComboBox1->currentText())
                                                 : std::string("*"));
    search::CreateFileList();
    for (int i = 0; i < ListBox1->count(); ++i) {
        if (!ListBox1->item(i)->isSelected()) continue;
        const std::string letter = platform::QStringToSjis(ListBox1->item(i)->text()).substr(0, 1);
        frmDlg->SetLabel1Caption(platform::SjisToQString(letter + platform::Sjis(u8"ドライブ検索中")));
        AllFileSearch(letter + ":\\");
        if (search::SearchAborted != 0) break;
    }
    if (search::SearchAborted == 0 && CheckBox1->isChecked()) SameFileSearch();
    frmFlist->ListBox1->clear();
    frmFlist->FileCount = 0;
    search::ListingTotals totals;
    if (search::SearchAborted == 0) totals = search::ListNodes();
    frmFlist->FileCount = static_cast<int32_t>(totals.fileCount);
    frmDlg->Hide();
    if (search::SearchAborted != 0) {
        platform::ShowMessage(platform::Sjis(u8"検索を中止しました。"));
    } else if (totals.count == 0.0) {
        platform::ShowMessage(platform::Sjis(u8"検索条件にあったファイルは見つかりませんでした。"));
    } else {
        SetAutoSizeCaption(frmFlist->lblFNum, search::CountText(totals.count));
        SetAutoSizeCaption(frmFlist->lblFSize, search::ByteTotalText(totals.total));
        SetAutoSizeCaption(frmFlist->lblNum, "0");
        SetAutoSizeCaption(frmFlist->lblSize, "0 byte");
        frmFlist->ShowModal();
    }
    Show();
    search::DisposeFileList();
}
