// rumoxit-profilewrite FILE KEY...: writes the keys, each with an empty value, to section
// "Extensions" of FILE in one save, as the search window's close does. Exit status 0 when
// written, 1 when not. For timing saves of large settings files (docs/PERFORMANCE.md).
#include <string>
#include <vector>

#include "platform/profile.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::vector<platform::ProfileItem> items;
    for (int i = 2; i < argc; ++i) items.push_back({"Extensions", argv[i], ""});
    return platform::WriteProfileStrings(items, argv[1]) ? 0 : 1;
}
