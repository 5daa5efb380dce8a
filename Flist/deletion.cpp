// The delete command of the result window.
//
// A marked file is deleted by its exact host identity: the drive's host root, the host
// name of every directory on the way (the TDirRecord chain), its own host name as found,
// and the device and inode it had when found. A file that has vanished or been replaced
// since the search is left alone and not counted; so is one whose deletion fails. No
// Trash: the file is unlinked. A write-protected file in a writable directory is deleted,
// as the host allows.
#include <string>
#include <vector>

#include "Flist/flist.h"
#include "platform/dirs.h"
#include "platform/drives.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/qtext.h"
#include "search/formats.h"

namespace {

bool DeleteNodeFile(const search::TFileNode& node) {
    const platform::Drive* drive = platform::Drives().Find(node.Path->Drive);
    if (!drive) return false;
    const platform::FileIdentity found{node.Path->Dev, node.Found.Ino};
    const std::vector<std::string_view> names = search::HostComponents(node.Path);
    const std::vector<std::string> components(names.begin(), names.end());
    return platform::DeleteFileExact(drive->root, components,
                                     std::string(search::HostNameOf(node.Found)),
                                     found) == platform::DeleteResult::Deleted;
}

}  // namespace

void TfrmFlist::SpeedButton1Click() {
    if (platform::ShowWarning(platform::Sjis(u8"選択したファイルを削除してよろしいですか？")) !=
        platform::mrOk)
        return;
    double marked = 0.0, deleted = 0.0, freed = 0.0;
    for (search::PFileNode n = search::FileListHead->Next; n->Next; n = n->Next) {
        if (!n->Mark) continue;
        marked += 1.0;
        if (!DeleteNodeFile(*n)) continue;
        deleted += 1.0;
        freed += static_cast<double>(n->Found.Size);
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
