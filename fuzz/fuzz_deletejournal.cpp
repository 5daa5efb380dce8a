// The delete command's journal records, on any bytes:
//   - a record made of any names and numbers reads back as the same record;
//   - a record holds no line end, so one line is always one record;
//   - whatever a line holds, reading it never fails in any way but a refusal, and what it
//     reads is a record that writes out to a line that reads back the same.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "check.h"
#include "platform/deletejournal.h"
#include "platform/deleter.h"

namespace {

bool Same(const platform::DeleteTarget& a, const platform::DeleteTarget& b) {
    return platform::EncodeDeleteRecord(a) == platform::EncodeDeleteRecord(b) && a.name == b.name &&
           a.rootDir == b.rootDir && a.privateName == b.privateName &&
           a.steps.size() == b.steps.size();
}

std::string NonEmpty(FuzzedDataProvider& in) {
    std::string s = in.ConsumeRandomLengthString(64);
    return s.empty() ? std::string("x") : s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool()) {
        const std::string line = in.ConsumeRemainingBytesAsString();
        platform::DeleteTarget t;
        if (platform::DecodeDeleteRecord(line, t)) {
            platform::DeleteTarget again;
            FUZZ_CHECK(platform::DecodeDeleteRecord(platform::EncodeDeleteRecord(t), again));
            FUZZ_CHECK(Same(t, again));
            FUZZ_CHECK(platform::Deleter::IsPrivateName(t.privateName));
        }
        return 0;
    }
    platform::DeleteTarget t;
    t.privateName = platform::Deleter::DrawPrivateName();
    t.name = NonEmpty(in);
    t.rootDir = NonEmpty(in);
    t.root = {in.ConsumeIntegral<dev_t>(), in.ConsumeIntegral<ino_t>()};
    for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) {
        t.steps.push_back(
            {NonEmpty(in), {in.ConsumeIntegral<dev_t>(), in.ConsumeIntegral<ino_t>()}});
    }
    platform::FileIdentity& f = t.found;
    f.dev = in.ConsumeIntegral<dev_t>();
    f.ino = in.ConsumeIntegral<ino_t>();
    f.size = in.ConsumeIntegral<int64_t>();
    f.written = {in.ConsumeIntegral<int64_t>(), in.ConsumeIntegral<uint32_t>()};
    f.stamp = {in.ConsumeIntegral<int64_t>(), in.ConsumeIntegral<uint32_t>()};
    f.born = in.ConsumeBool();
    f.hasGeneration = in.ConsumeBool();
    f.unsure = in.ConsumeBool();
    f.generation = in.ConsumeIntegral<uint32_t>();
    t.onlyWhileLinked = in.ConsumeBool();
    const std::string line = platform::EncodeDeleteRecord(t);
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    platform::DeleteTarget back;
    FUZZ_CHECK(platform::DecodeDeleteRecord(line, back));
    FUZZ_CHECK(Same(t, back));
    FUZZ_CHECK(back.found.size == f.size && back.found.written == f.written &&
               back.found.stamp == f.stamp && back.found.generation == f.generation &&
               back.found.born == f.born && back.found.hasGeneration == f.hasGeneration &&
               back.found.unsure == f.unsure && back.onlyWhileLinked == t.onlyWhileLinked);
    for (std::size_t i = 0; i < t.steps.size(); ++i)
        FUZZ_CHECK(back.steps[i].name == t.steps[i].name);
    return 0;
}
