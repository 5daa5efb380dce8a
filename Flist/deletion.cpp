// The delete command of the result window.
//
// A marked file is deleted by its exact host identity: the drive's host root and every
// directory on the way (the TDirRecord chain), each by its host name and checked to be the
// directory walked, its own host name as found, and the identity it had when found (device,
// inode, birth or change time, size and last write). A file that has vanished, been
// replaced or been written to since the search is left alone and not counted; so is one
// whose deletion fails. The check and the unlink leave no moment in which another file could
// take the name (platform::Deleter). No Trash: the file is unlinked. A write-protected file
// in a writable directory is deleted, as the host allows.
#include <string>
#include <vector>

#include "Flist/flist.h"
#include "platform/dirs.h"
#include "platform/drives.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/qtext.h"
#include "search/formats.h"

namespace {

// The directories from the drive's root down to `dir` (the root itself not among them), as
// walked.
std::vector<platform::DirStep> StepsTo(const search::TDirRecord* dir) {
    std::vector<platform::DirStep> steps;
    for (; dir && dir->Parent; dir = dir->Parent) {
        steps.push_back({std::string(dir->HostName), {dir->Dev, dir->Ino}});
    }
    return {steps.rbegin(), steps.rend()};
}

const search::TDirRecord* RootOf(const search::TDirRecord* dir) {
    while (dir->Parent) dir = dir->Parent;
    return dir;
}

bool DeleteNodeFile(platform::Deleter& deleter, const search::TFileNode& node) {
    const platform::Drive* drive = platform::Drives().Find(node.Path()->Drive);
    if (!drive) return false;
    const search::TDirRecord* root = RootOf(node.Path());
    return deleter.Delete(drive->root, {root->Dev, root->Ino}, StepsTo(node.Path()),
                          std::string(node.HostName()),
                          search::FoundIdentity(node)) == platform::DeleteResult::Deleted;
}

}  // namespace

void TfrmFlist::SpeedButton1Click() {
    if (platform::ShowWarning(platform::Sjis(u8"選択したファイルを削除してよろしいですか？")) !=
        platform::mrOk)
        return;
    double marked = 0.0, deleted = 0.0, freed = 0.0;
    platform::Deleter deleter;
    for (search::PFileNode n = search::FileListHead->Next; n->Next; n = n->Next) {
        if (!n->Mark) continue;
        marked += 1.0;
        if (!DeleteNodeFile(deleter, *n)) continue;
        deleted += 1.0;
        freed += static_cast<double>(n->Size);
    }
    if (marked == 0.0) {
        platform::ShowMessage(
            platform::Sjis(u8"選択したファイルがないため\r削除を行いませんでした。"));
    } else {
        platform::ShowMessage(
            search::CountText(deleted) + platform::Sjis(u8"個のファイルを削除し\r") +
            search::CountText(freed) + platform::Sjis(u8"バイトの空き領域が得られました。"));
    }
    close();
}
