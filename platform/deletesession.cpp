#include "platform/deletesession.h"

#include <utility>

namespace platform {
namespace {

// Files journaled, and synced, at a time before the first of them is moved.
constexpr std::size_t kBatch = 64;

}  // namespace

DeleteSession::DeleteSession(Settled settled, DirEnumerator& fs,
                             std::vector<std::string> journalDirs)
    : settled_(std::move(settled)), deleter_(fs), journal_(std::move(journalDirs)) {}

void DeleteSession::Add(DeleteTarget target, std::size_t tag) {
    batch_.push_back({std::move(target), tag});
    if (batch_.size() == kBatch) DeleteBatch();
}

void DeleteSession::DeleteBatch() {
    std::vector<DeleteTarget> targets;
    targets.reserve(batch_.size());
    for (Pending& p : batch_) targets.push_back(std::move(p.target));
    // Unrecorded (no journal directory took them), they are deleted the same way all the same.
    journal_.Record(targets);
    for (std::size_t i = 0; i < batch_.size(); ++i) {
        batch_[i].target = std::move(targets[i]);
        const DeleteOutcome out = deleter_.Delete(batch_[i].target);
        if (out.result == DeleteResult::NoRoom) {
            noRoom_.push_back(std::move(batch_[i]));
        } else {
            Settle(batch_[i], out);
        }
    }
    batch_.clear();
}

void DeleteSession::Finish() {
    DeleteBatch();
    std::vector<Pending> again;
    again.swap(noRoom_);
    for (const Pending& p : again) Settle(p, deleter_.Delete(p.target, true));
}

void DeleteSession::Settle(const Pending& p, const DeleteOutcome& out) {
    if (out.result == DeleteResult::Stranded) journal_.Keep();
    settled_(p.tag, out);
}

}  // namespace platform
