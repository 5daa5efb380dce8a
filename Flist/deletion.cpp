// The delete command of the result window.
//
// A marked file is deleted by its exact host identity: the drive's host root and every
// directory on the way (the TDirRecord chain), each by its host name and checked to be the
// directory walked, its own host name as found, and the identity it had when found. A file
// that has vanished, been replaced or been written to since the search, or that cannot be
// told from one that was, is left alone and not counted; so is one whose deletion fails. The
// check and the unlink leave no moment in which another file could take the name
// (platform::Deleter), every move is in the journal before it is made (platform/
// deletejournal.h), and the journal of a command cut short is finished at the next start. No
// Trash: the file is unlinked. A write-protected file in a writable directory is deleted, as
// the host allows.
//
// The report gives the count and the bytes freed, and then names every file the user must
// know of: left for want of room, emptied to make room and still there, set aside under
// another name, or left under its private name until the next start.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "Flist/flist.h"
#include "platform/deletejournal.h"
#include "platform/deleter.h"
#include "platform/deletesession.h"
#include "platform/drives.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/qtext.h"
#include "platform/sjis.h"
#include "search/formats.h"

namespace {

// Files named in the report under each heading; the rest are counted.
constexpr std::size_t kNamedAtMost = 8;

struct InodeHash {
    std::size_t operator()(const std::pair<dev_t, ino_t>& k) const {
        return std::hash<uint64_t>()(static_cast<uint64_t>(k.second) * 0x9E3779B97F4A7C15ull ^
                                     static_cast<uint64_t>(k.first));
    }
};
using InodeSet = std::unordered_set<std::pair<dev_t, ino_t>, InodeHash>;

std::pair<dev_t, ino_t> InodeOf(const search::TFileNode& n) {
    return {n.Path()->Dev, static_cast<ino_t>(n.Ino())};
}

// The inodes of marked files that are listed under an unmarked name too. Two names of one
// inode are two hard links, or one file that moved during the walk and was found twice; in
// the second case deleting the marked name would take what the user sees as the unmarked one.
InodeSet SharedWithUnmarked() {
    InodeSet marked, shared;
    for (search::PFileNode n = search::FileListHead->Next; n->Next; n = n->Next) {
        if (n->Mark) marked.insert(InodeOf(*n));
    }
    for (search::PFileNode n = search::FileListHead->Next; n->Next && !marked.empty();
         n = n->Next) {
        if (!n->Mark && marked.count(InodeOf(*n))) shared.insert(InodeOf(*n));
    }
    return shared;
}

// The directories from the drive's root down to `dir` (the root itself not among them), as
// walked.
std::vector<platform::DirStep> StepsTo(const search::TDirRecord* dir) {
    std::vector<platform::DirStep> steps;
    for (; dir && dir->Parent(); dir = dir->Parent()) {
        steps.push_back({std::string(dir->HostName()), {dir->Dev, dir->Ino}});
    }
    return {steps.rbegin(), steps.rend()};
}

const search::TDirRecord* RootOf(const search::TDirRecord* dir) {
    while (dir->Parent()) dir = dir->Parent();
    return dir;
}

std::string Utf8(std::u8string_view text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// The lines of one heading of the report, in UTF-8: the first files in full, the rest counted.
class Named {
  public:
    explicit Named(std::u8string_view heading) : heading_(heading) {}
    void Add(std::string line) {
        if (lines_.size() < kNamedAtMost) lines_.push_back(std::move(line));
        ++count_;
    }
    // Appends the heading and its lines to a UTF-8 text.
    void AppendTo(std::string& text) const {
        if (count_ == 0) return;
        text += "\r\r" + Utf8(heading_);
        for (const std::string& l : lines_) text += "\r" + l;
        if (count_ > lines_.size()) {
            text += "\r" + Utf8(u8"ほか") +
                    platform::SjisToUtf8(
                        search::CountText(static_cast<int64_t>(count_ - lines_.size()))) +
                    Utf8(u8"個");
        }
    }

  private:
    std::u8string_view heading_;
    std::vector<std::string> lines_;
    std::size_t count_ = 0;
};

// The report is UTF-8, so that it names each file as it is, also where its name has a
// character without a Shift-JIS form (shown as in the result lines).
std::string ShownName(const std::string& host) {
    std::string shown;
    platform::AppendHostNameShown(host, shown);
    return shown;
}

std::string ShownPath(const search::TFileNode& n) {
    std::string shown;
    search::AppendUtf8DisplayPath(shown, n.Path());
    platform::AppendHostNameShown(n.HostName(), shown);
    return shown;
}

class DeleteCommand {
  public:
    DeleteCommand()
        : shared_(SharedWithUnmarked()),
          session_([this](std::size_t tag, const platform::DeleteOutcome& out) {
              Settled(*nodes_[tag], out);
          }) {}

    void Run();
    double marked() const { return marked_; }
    std::string Report() const;

  private:
    bool Aim(const search::TFileNode& n, platform::DeleteTarget& t) const;
    void Settled(const search::TFileNode& n, const platform::DeleteOutcome& out);

    InodeSet shared_;
    std::vector<const search::TFileNode*> nodes_;  // the marked files sent, by their tag
    platform::DeleteSession session_;
    double marked_ = 0.0, deleted_ = 0.0, freed_ = 0.0;
    Named short_{u8"空き領域が足りないため、次のファイルは削除できませんでした。"};
    Named emptied_{
        u8"次のファイルは空き領域を作るために中身を消しましたが、削除できませんでした。"};
    Named aside_{u8"次のファイルは元の名前に戻せなかったため、隣に別の名前で残しました。"};
    Named stranded_{
        u8"次のファイルは削除を終えられず、一時的な名前で残っています。"
        u8"次に起動したときに片付けます。"};
};

bool DeleteCommand::Aim(const search::TFileNode& n, platform::DeleteTarget& t) const {
    const platform::Drive* drive = platform::Drives().Find(n.Path()->Drive);
    if (!drive) return false;
    const search::TDirRecord* root = RootOf(n.Path());
    t.rootDir = drive->root;
    t.root = {root->Dev, root->Ino};
    t.steps = StepsTo(n.Path());
    t.name = std::string(n.HostName());
    t.found = search::FoundIdentity(n);
    t.onlyWhileLinked = shared_.count(InodeOf(n)) != 0;
    return true;
}

void DeleteCommand::Run() {
    for (search::PFileNode n = search::FileListHead->Next; n->Next; n = n->Next) {
        if (!n->Mark) continue;
        marked_ += 1.0;
        platform::DeleteTarget t;
        if (!Aim(*n, t)) continue;
        nodes_.push_back(n);
        session_.Add(std::move(t), nodes_.size() - 1);
    }
    session_.Finish();
}

void DeleteCommand::Settled(const search::TFileNode& n, const platform::DeleteOutcome& out) {
    using platform::DeleteResult;
    switch (out.result) {
        case DeleteResult::Deleted:
            deleted_ += 1.0;
            freed_ += static_cast<double>(n.Size);
            return;
        case DeleteResult::NoRoom:
            (out.emptied ? emptied_ : short_).Add(ShownPath(n));
            return;
        case DeleteResult::SetAside:
            aside_.Add(ShownPath(n) + Utf8(u8" → ") + ShownName(out.keptAs));
            return;
        case DeleteResult::Stranded:
            stranded_.Add(ShownPath(n) + " (" + ShownName(out.keptAs) + ")");
            return;
        default:
            if (out.emptied) emptied_.Add(ShownPath(n));
            return;
    }
}

std::string DeleteCommand::Report() const {
    std::string text = platform::SjisToUtf8(
        search::CountText(deleted_) + platform::Sjis(u8"個のファイルを削除し\r") +
        search::CountText(freed_) + platform::Sjis(u8"バイトの空き領域が得られました。"));
    for (const Named* n : {&short_, &emptied_, &aside_, &stranded_}) n->AppendTo(text);
    return text;
}

}  // namespace

void TfrmFlist::SpeedButton1Click() {
    if (platform::ShowWarning(platform::Sjis(u8"選択したファイルを削除してよろしいですか？")) !=
        platform::mrOk)
        return;
    // Deletions an earlier command left unfinished, on a drive that is back or writable again.
    platform::RecoverDeletions();
    std::string report;
    bool any = false;
    {
        DeleteCommand command;
        command.Run();
        any = command.marked() != 0.0;
        report = command.Report();
    }  // the journal goes (or stays, for what is left under a private name) before the report
    if (!any) {
        platform::ShowMessage(
            platform::Sjis(u8"選択したファイルがないため\r削除を行いませんでした。"));
    } else {
        platform::ShowMessageUtf8(report);
    }
    close();
}

void FinishInterruptedDeletions() {
    const platform::Recovery r = platform::RecoverDeletions();
    if (r.setAside.empty()) return;
    Named aside(
        u8"前回の削除で、次のファイルは元の名前に戻せなかったため、隣に別の名前で残しました。");
    for (const auto& [path, keptAs] : r.setAside) {
        aside.Add(ShownName(path) + Utf8(u8" → ") + ShownName(keptAs));
    }
    std::string text;
    aside.AppendTo(text);
    platform::ShowMessageUtf8(text.substr(2));  // without the blank line before the heading
}
