// The deletion of found files: a file is deleted only when it is still the file that was
// found, and without a moment in which its name could be given to another file between the
// check and the unlink.
//
// The way of one file (Deleter::Delete):
// 1. The drive's root and every directory on the way are opened without following a link
//    and checked against their identity as walked; the file's inode is held (O_PATH), so its
//    number cannot go to another file meanwhile, and checked against its identity as found.
// 2. The name is moved to a private, unguessable name in the same directory (never replacing
//    anything; the delete command's journal records that name first), and what stands there
//    now is checked to be the held inode.
// 3. It is unlinked; anything else that stood at the name goes back to it.
//
// Nothing is ever left under a name the user does not know:
// - Whatever goes back finds its name taken meanwhile, or the file system offers no way back
//   that could not replace another file (no RENAME_NOREPLACE and no hard links, as exFAT
//   through FUSE): it gets the visible set-aside name beside its own (SetAside).
// - The file system refuses every way back (remounted read-only, an I/O error): it stays
//   under its private name (Stranded), the delete command names it, and the journal's record
//   lets the next start finish the deletion or undo it (Finish, deletejournal.h).
//
// A full disk: the move to the private name needs room for one more directory entry, which a
// full directory block on a full file system does not have: the file is NoRoom. The delete
// command (platform/deletesession.h) comes back to such files once the others are gone, and
// then has the held file's own blocks given up first (truncated through the held inode
// itself, so no other file can be hit) and the move tried again. Where that frees nothing (an
// empty file, one with other names; btrfs, whose renames need room of another kind), only
// the last resort is left: the file unlinked by its name after a check.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dirs.h"

namespace platform {

enum class DeleteResult {
    Deleted,
    Vanished,     // nothing of that name is there any more
    Replaced,     // the name names another file now, or the file changed since it was found,
                  // or cannot be told from one that did: left alone
    SetAside,     // what stood at the name was moved off it for the check and could not go
                  // back under it: it stays beside, under DeleteOutcome::keptAs
    Unreachable,  // the drive's root or a directory on the way is not the one walked (gone,
                  // moved, swapped for a link)
    NoRoom,       // no room on the file system for the steps of a safe delete: left alone
    Stranded,     // every way back was refused: it lies under its private name
                  // (DeleteOutcome::keptAs) until the journal's record is finished
    Failed,       // the file system refused (DeleteOutcome::error); nothing was moved
};

// What one deletion did.
struct DeleteOutcome {
    DeleteResult result = DeleteResult::Failed;
    int error = 0;         // Failed, NoRoom, Stranded: errno
    std::string keptAs;    // SetAside: the name beside its own; Stranded: its private name
    bool emptied = false;  // its content was given up to make room, and it still stands
};

// One directory on the way from a drive's root to a file: its host name and its identity as
// walked.
struct DirStep {
    std::string name;
    DirIdentity id;
};

// One file to delete.
struct DeleteTarget {
    std::string rootDir;  // absolute host path of the drive's root, whose directory is `root`
    DirIdentity root;
    std::vector<DirStep> steps;  // the directories below the root, down to the file's
    std::string name;            // the file's exact host bytes
    FileIdentity found;
    // The same inode is listed under a name the user did not mark: it goes only while it has
    // another name (otherwise it moved during the walk, and the unmarked listing is this file).
    bool onlyWhileLinked = false;
    // Where it is moved for the check (Deleter::DrawPrivateName); drawn when empty.
    std::string privateName;
};

// "F.TXT" set aside becomes "F.TXT.rumoxit-set-aside" (then "-2", "-3", ... while taken).
inline constexpr std::string_view kSetAsideSuffix = ".rumoxit-set-aside";
// Private names: this prefix and 32 hexadecimal digits.
inline constexpr std::string_view kPrivatePrefix = ".rumoxit-";

// The deletions of one delete command. One Deleter serves a whole command because of hard
// links: unlinking one name of a file changes the change time of the file's other names, and
// a file found by its change time must still be recognised under its other marked names.
class Deleter {
  public:
    explicit Deleter(DirEnumerator& fs = FileServices()) : fs_(fs) {}

    // With `lastResort`, a move that finds no room gives up the file's own blocks and is
    // tried again, and where there is still no room, the name is unlinked after a last check
    // that it holds the held inode. Another program that moves a different file onto the name
    // in the instant between that check and the unlink would lose it.
    DeleteOutcome Delete(const DeleteTarget& t, bool lastResort = false);

    // Finishes a deletion cut short after the move (a crash, a kill, a read-only remount):
    // what lies at t.privateName is unlinked when it is the file found and its identity tells
    // that without holding it (a birth time or a handle's stamp); anything else goes back as
    // Delete would put it back. Vanished when nothing lies there.
    DeleteOutcome Finish(const DeleteTarget& t);

    // The same as Delete, for callers that need only the result.
    DeleteResult Delete(const std::string& rootDir, DirIdentity root,
                        const std::vector<DirStep>& steps, const std::string& name,
                        const FileIdentity& found, int* err = nullptr);

    // kPrivatePrefix and 128 random bits: a name no other program can know beforehand.
    static std::string DrawPrivateName();
    static bool IsPrivateName(std::string_view name);

  private:
    struct Held;
    int OpenContainingDir(const DeleteTarget& t);
    bool StatHeld(int pin, Held& held);
    bool IsStillFound(const FileIdentity& found, const Held& now) const;
    DeleteOutcome RemoveChecked(int dir, const Held& held, const DeleteTarget& t,
                                const std::string& priv, bool lastResort);
    DeleteOutcome UnlinkInPlace(int dir, const Held& held, const DeleteTarget& t, bool emptied);
    bool MakeRoom(const Held& held, const DeleteTarget& t, FileIdentity& expected);
    int MoveToPrivate(int dir, const std::string& name, const std::string& priv);
    DeleteOutcome PutBack(int dir, const std::string& priv, const std::string& name, bool isDir);
    DeleteOutcome PutBesideWithoutReplace(int dir, const std::string& priv, const std::string& name,
                                          bool isDir);
    DeleteOutcome PlainRenameBeside(int dir, const std::string& priv, const std::string& name,
                                    int from);
    int NameFree(int dir, const std::string& name);
    void NoteUnlinked(int pin, const FileIdentity& found);

    DirEnumerator& fs_;
    // Files found by their change time of which this deleter unlinked a name while other
    // names remained: the change time as found, and as the unlink left it.
    std::map<std::pair<dev_t, ino_t>, std::pair<Timestamp, Timestamp>> unlinked_;
};

// True for the errors of a file system with no room left (ENOSPC, EDQUOT).
bool IsOutOfRoom(int err);

}  // namespace platform
