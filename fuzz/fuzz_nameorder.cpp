// The name order on any set of host names, as the walker records them:
//   - NameCompare and the full node order are strict weak orderings: irreflexive,
//     antisymmetric, transitive, and equal names form classes;
//   - the found list built from them stands in that order, equal names the later inserted
//     first, and a node is marked exactly when another has an equal name.
#include <fuzzer/FuzzedDataProvider.h>

#include <deque>
#include <string>
#include <vector>

#include "check.h"
#include "search/filelist.h"

namespace {

int Sign(int v) {
    return (v > 0) - (v < 0);
}

struct Named {
    std::string host, sjis;
    search::TFindRecord rec{};
};

template <typename Cmp>
void CheckStrictWeakOrder(const std::deque<Named>& n, Cmp cmp) {
    const std::size_t k = n.size();
    for (std::size_t a = 0; a < k; ++a) {
        FUZZ_CHECK(cmp(n[a], n[a]) == 0);
        for (std::size_t b = 0; b < k; ++b) {
            const int ab = Sign(cmp(n[a], n[b]));
            FUZZ_CHECK(ab == -Sign(cmp(n[b], n[a])));
            for (std::size_t c = 0; c < k; ++c) {
                const int bc = Sign(cmp(n[b], n[c])), ac = Sign(cmp(n[a], n[c]));
                if (ab < 0 && bc < 0) FUZZ_CHECK(ac < 0);
                if (ab == 0 && bc == 0) FUZZ_CHECK(ac == 0);
                if (ab == 0 && bc < 0) FUZZ_CHECK(ac < 0);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::deque<Named> names;  // stable addresses: the records view their strings
    while (in.remaining_bytes() > 0 && names.size() < 8) {
        Named& n = names.emplace_back();
        n.host = in.ConsumeRandomLengthString(12);
        if (n.host.empty()) n.host = "x";
        search::SetFoundName(n.rec, n.host, n.sjis);
    }
    CheckStrictWeakOrder(names, [](const Named& a, const Named& b) {
        return search::NameCompare(a.rec.Name, b.rec.Name);
    });
    CheckStrictWeakOrder(names, [](const Named& a, const Named& b) {
        return search::NodeNameCompare(a.rec, b.rec);
    });

    search::FileList list;
    const search::TDirRecord* dir = list.AddDir(nullptr, {}, {}, 'c', 0);
    for (std::size_t i = 0; i < names.size(); ++i) {
        search::TFindRecord rec = names[i].rec;
        rec.Size = static_cast<int64_t>(i);  // tells the nodes apart
        list.Insert(rec, dir);
    }
    list.FinishInsertion();
    std::vector<const search::TFileNode*> order;
    for (auto* n = list.Head()->Next; n->Next != nullptr; n = n->Next) order.push_back(n);
    FUZZ_CHECK(order.size() == names.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        bool hasEqual = false;
        for (std::size_t j = 0; j < order.size(); ++j) {
            const int c = Sign(search::NodeNameCompare(*order[i], *order[j]));
            if (j != i && c == 0) hasEqual = true;
            if (j > i) FUZZ_CHECK(c < 0 || (c == 0 && order[i]->Size > order[j]->Size));
        }
        FUZZ_CHECK(order[i]->Mark == (hasEqual ? 1 : 0));
    }
    return 0;
}
