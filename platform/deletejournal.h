// The delete command's journal. Before a file is moved to its private name for the check
// (platform/deleter.h), the move's record is on disk, synced: where the file lies, the name it
// goes to and its identity as found. A deletion cut short after the move, by a crash, a kill,
// a power cut or a file system remounted read-only, is then finished or undone later by
// RecoverDeletions, which the program runs at its start and before each delete command: what
// the user confirmed is deleted when it is still the same file, anything else goes back to its
// name or beside it. No file stays under a private name for good.
//
// A journal is a text file of its own per delete command, "journal-" and 32 hexadecimal
// digits, in the first directory of JournalDirectories that takes it; the program holds an
// exclusive lock on it (flock) while it runs, so that a recovery never touches a command in
// progress. Its records are one line each; a line cut short by a crash is never acted on (its
// move had not begun: a batch's records are synced before the first of its files is moved).
// The file goes when the command ends with no file left under a private name.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/deleter.h"
#include "platform/dirs.h"

namespace platform {

// Where journals are kept, in order: "$XDG_STATE_HOME/rumoxit" (by default
// "~/.local/state/rumoxit"), then "$XDG_RUNTIME_DIR/rumoxit", a RAM disk that has room when
// the disks have none, and lasts until the user's last session ends; last "rumoxit" in the
// user's private folder of the instance marks (InstanceFolder()), which is there without a
// home folder or a session's environment, until the system restarts.
std::vector<std::string> JournalDirectories();

class DeleteJournal {
  public:
    explicit DeleteJournal(std::vector<std::string> dirs = JournalDirectories());
    ~DeleteJournal();  // its files go, unless Keep was called
    DeleteJournal(const DeleteJournal&) = delete;
    DeleteJournal& operator=(const DeleteJournal&) = delete;

    // Draws the private names of `targets` and records them, synced, before any of them is
    // moved. False when no journal directory could take them: they are then moved
    // unrecorded, and a cut would leave them under their private names.
    bool Record(std::span<DeleteTarget> targets);

    // A file of this command lies under its private name: the records stay for a recovery.
    void Keep() { keep_ = true; }

  private:
    struct File {
        std::string path;
        int fd = -1;
        off_t size = 0;
    };
    bool OpenNext();
    bool Append(File& f, const std::string& text);

    std::vector<std::string> dirs_;
    std::size_t nextDir_ = 0;
    std::vector<File> files_;  // the last takes the records; earlier ones ran out of room
    bool keep_ = false;
};

// What a recovery did.
struct Recovery {
    std::size_t deleted = 0;  // confirmed files, still the same, now deleted
    std::size_t putBack = 0;  // back under their own names
    std::size_t pending = 0;  // left for a later recovery: the drive not there, read-only...
    // The files that could not go back under their own names: the host path of the file's
    // directory and its name, and the name it got beside it.
    std::vector<std::pair<std::string, std::string>> setAside;
};

// Finishes or undoes the deletions of every journal in `dirs` that no running program holds.
Recovery RecoverDeletions(DirEnumerator& fs = FileServices(),
                          const std::vector<std::string>& dirs = JournalDirectories());

// A target's record: one line, without its line end; and back. Decode is false for anything
// that is not a whole record.
std::string EncodeDeleteRecord(const DeleteTarget& t);
bool DecodeDeleteRecord(std::string_view line, DeleteTarget& t);

}  // namespace platform
