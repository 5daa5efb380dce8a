// The ordering of the found-file list: puts the nodes in name order (NodeNameCompare; among
// equal names the later insertion first), marks every member of a group of equal names, and
// links them, working on keys gathered as the files were inserted.
//
// A key is 12 bytes: seven folded bytes of the name (from a level's start: bytes 0-6 at
// level 0, 7-13 at level 1, ...), a flag byte (1 when the name goes on beyond those bytes or
// did not convert exactly, so that equal bytes do not yet make equal names) and the node's
// place in the list's arena, which grows with the insertion, so that a larger place is a
// later insertion. The keys are put in order by their first bytes (in place, 256 groups a
// byte, for the large groups) and then by comparison; a run of keys whose bytes are equal
// while some name goes on takes the next seven bytes of each name from its node, and so on;
// names that are equal in every byte and did not convert exactly are compared whole. So the
// nodes are read only where names share their first bytes, and the ordering needs no memory
// beyond the keys.
//
// Large lists are ordered on worker threads while the calling thread waits, calling the pump
// every couple of milliseconds and at the end of each stage, and stops the workers within
// about a millisecond once SearchAborted is set (when it may stop); the nodes are linked
// only once every key is in place, so a stopped ordering has changed no link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "search/filelist.h"
#include "search/pump.h"

namespace search {

struct OrderKey {
    uint32_t hi;    // name bytes of the key's level, big-endian: the first four,
    uint32_t lo;    // the next three, then the flag byte
    uint32_t node;  // Arena::Handle of the node
};
static_assert(sizeof(OrderKey) == 12);

constexpr unsigned kKeyNameBytes = 7;

// The key bytes of `name` at `level`.
uint64_t NameChunk(std::string_view name, bool inexact, unsigned level);
inline OrderKey MakeOrderKey(std::string_view name, bool inexact, uint32_t node) {
    const uint64_t c = NameChunk(name, inexact, 0);
    return {static_cast<uint32_t>(c >> 32), static_cast<uint32_t>(c), node};
}

struct OrderingJob {
    OrderKey* keys;
    std::size_t n;
    const char* base;   // the arena's start: a key's node is base + 8 * node
    std::size_t rekey;  // keys [0, rekey) may hold bytes of deeper levels: made again first
    PFileNode head;     // linked head -> the nodes in order -> tail once ordered
    PFileNode tail;
};

// Lists of up to this many nodes are ordered on the calling thread, without pump calls.
constexpr std::size_t kOrderHere = 32768;

// Orders, marks and links. `threads` workers (at least one) for a large list, the caller
// pumping meanwhile; `pump` may be null (no calls, no stop). False when stopped: then no
// link has changed, some marks may be set, and the keys are no longer those of the nodes.
// Throws std::bad_alloc as given, with no link changed.
bool RunOrdering(const OrderingJob& job, unsigned threads, MessagePump* pump, bool mayStop);

}  // namespace search
