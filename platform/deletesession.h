// The deletions of one delete command, in order: each file the safe way (platform/deleter.h),
// its move recorded in the command's journal first (platform/deletejournal.h), a batch of
// records synced at a time. Files the file system had no room for are tried again once the
// others are gone (their room may be enough then), as the last resort (Deleter::Delete), so
// that a full disk can still be cleared.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/deletejournal.h"
#include "platform/deleter.h"
#include "platform/dirs.h"

namespace platform {

class DeleteSession {
  public:
    // Called once for every file added, with its tag, when its deletion is settled.
    using Settled = std::function<void(std::size_t tag, const DeleteOutcome& outcome)>;

    explicit DeleteSession(Settled settled, DirEnumerator& fs = FileServices(),
                           std::vector<std::string> journalDirs = JournalDirectories());

    // Deletes `target` (in a batch with the next ones): `settled` is called for it by this
    // call, a later one, or Finish.
    void Add(DeleteTarget target, std::size_t tag);
    // Settles every file added.
    void Finish();

  private:
    struct Pending {
        DeleteTarget target;
        std::size_t tag;
    };
    void DeleteBatch();
    void Settle(const Pending& p, const DeleteOutcome& out);

    Settled settled_;
    Deleter deleter_;
    DeleteJournal journal_;
    std::vector<Pending> batch_;
    std::vector<Pending> noRoom_;  // to be tried again once the others are gone
};

}  // namespace platform
