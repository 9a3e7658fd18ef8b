// The session cache is written by hooks outside this tool and filtered by
// stop. The filter is checked against a line reading of its own: it keeps
// every other owl's line unchanged and in order, drops exactly the lines of
// the stopped owl and ends every line with "\n". Filtering twice changes
// nothing more, except for a kept line that itself ends with "\r": written
// back with its "\n", that "\r" belongs to the line break on the next reading.

#include "fuzz_check.h"
#include "owl/session_cache.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

namespace {

using qov::fuzzing::require;

bool belongs_to(std::string_view line, std::string_view id) {
    const std::string ending = "\t" + std::string(id);
    return line.ends_with(ending);
}

std::string reference_filter(const std::string& text, std::string_view id) {
    std::istringstream lines(text);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        // A "\r" counts as part of the break only when a "\n" followed it.
        if (!lines.eof() && line.ends_with('\r')) line.pop_back();
        if (belongs_to(line, id)) continue;
        kept += line;
        kept += '\n';
    }
    return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string id = provider.ConsumeRandomLengthString(32);
    const std::string text = provider.ConsumeRemainingBytesAsString();

    const std::string filtered = qov::session_cache_without(text, id);
    require(filtered == reference_filter(text, id), "the other owls' lines stay, the stopped owl's go");
    require(filtered.empty() || filtered.ends_with('\n'), "the last kept line ends with a line break");
    if (filtered.find("\r\n") == std::string::npos) {
        require(qov::session_cache_without(filtered, id) == filtered, "filtering twice changes nothing");
    }
    return 0;
}
