// The scanner's result lines made in blocks on several threads: the same bytes, in the same
// order, as one thread makes them, whatever the list's length against the block size; and a
// write that is refused stops the rest.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/lineblocks.h"
#include "search/filelist.h"
#include "search/formats.h"

namespace {

// A list of `files` nodes spread over a few directories, two levels deep, with names that
// sort apart from the order of insertion.
void Fill(search::FileList& list, int files) {
    const search::TDirRecord* root = list.AddDir(nullptr, {}, {}, 'x', 1);
    std::vector<const search::TDirRecord*> dirs = {root};
    for (int d = 0; d < 7; ++d) {
        const std::string name = "D" + std::to_string(d);
        dirs.push_back(list.AddDir(dirs[d / 2], name, name, 'x', 1));
    }
    for (int i = 0; i < files; ++i) {
        const std::string name = "F" + std::to_string((i * 7919) % 10007) + ".TXT";
        search::TFindRecord rec{};
        rec.Name = name;
        rec.Size = i * 1000003LL;
        rec.WrittenSec = 1700000000 + i;
        list.Insert(rec, dirs[static_cast<std::size_t>(i) % dirs.size()]);
    }
    list.FinishInsertion();
}

std::string OneByOne(const search::FileList& list) {
    search::Utf8Lines lines;
    std::string all;
    for (search::PFileNode n = list.Head()->Next; n->Next != nullptr; n = n->Next) {
        lines.Append(all, *n);
        all += '\n';
    }
    return all;
}

TEST(ResultLineBlocks, AreTheLinesOfOneThreadInOrder) {
    // Around the block size of 1,024 nodes, and many blocks for few slots.
    for (const int files : {0, 1, 1023, 1024, 1025, 2048, 40000}) {
        search::FileList list;
        Fill(list, files);
        const std::string expected = OneByOne(list);
        for (const unsigned threads : {1u, 2u, 3u, 16u}) {
            SCOPED_TRACE(std::to_string(files) + " files, " + std::to_string(threads) + " threads");
            std::string got;
            const bool ok = cli::WriteResultLines(list, threads, [&](std::string_view block) {
                got.append(block);
                return true;
            });
            EXPECT_TRUE(ok);
            EXPECT_EQ(got, expected);
        }
    }
}

// Nodes unlinked or moved after the list was put in order (as a deletion unlinks them): the
// blocks follow the links, not the order the list had, and the lines are still those of the
// list as it stands.
TEST(ResultLineBlocks, FollowTheListAsItStandsAfterItChanged) {
    const auto unlinkEvery = [](search::FileList& list, int k) {
        int i = 0;
        for (search::PFileNode n = list.Head()->Next;
             n->Next != nullptr && n->Next->Next != nullptr; n = n->Next) {
            if (++i % k == 0) n->Next = n->Next->Next;
        }
    };
    const auto moveSecondToEnd = [](search::FileList& list) {
        search::PFileNode first = list.Head()->Next;
        search::PFileNode moved = first->Next;
        first->Next = moved->Next;
        search::PFileNode last = first;
        while (last->Next->Next != nullptr) last = last->Next;
        moved->Next = last->Next;
        last->Next = moved;
    };
    for (const int edit : {0, 1, 2}) {
        search::FileList list;
        Fill(list, 9000);
        if (edit == 0) unlinkEvery(list, 5);
        if (edit == 1) unlinkEvery(list, 4000);
        if (edit == 2) moveSecondToEnd(list);
        const std::string expected = OneByOne(list);
        for (const unsigned threads : {2u, 16u}) {
            SCOPED_TRACE("edit " + std::to_string(edit) + ", " + std::to_string(threads) +
                         " threads");
            std::string got;
            EXPECT_TRUE(cli::WriteResultLines(list, threads, [&](std::string_view block) {
                got.append(block);
                return true;
            }));
            EXPECT_EQ(got, expected);
        }
    }
}

TEST(ResultLineBlocks, ARefusedWriteStopsTheRest) {
    search::FileList list;
    Fill(list, 10000);
    for (const unsigned threads : {1u, 4u}) {
        int calls = 0;
        const bool ok = cli::WriteResultLines(list, threads, [&](std::string_view) {
            ++calls;
            return calls < 2;
        });
        EXPECT_FALSE(ok);
        EXPECT_EQ(calls, 2) << threads << " threads";
    }
}

}  // namespace
