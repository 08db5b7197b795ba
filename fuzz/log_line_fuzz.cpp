// One line of a JSON-lines log file, as read back for the log views and every export.
#include "fuzz_support.h"
#include "logging/log_entry.h"

using namespace velumbra;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceQtLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto entry = LogEntry::fromJsonLine(fuzz::text(data, size));
    if (!entry)
        return 0;
    // Every export form must render what was read.
    (void)entry->plainTextLine();
    (void)entry->csvRow();

    std::string line;
    try {
        line = entry->jsonLine();
    } catch (const std::exception& e) {
        fuzz::fail((std::string("a log entry read back cannot be written: ") + e.what()).c_str());
    }
    const auto again = LogEntry::fromJsonLine(line);
    if (!again)
        fuzz::fail("a written log line does not read back", line);
    if (again->jsonLine() != line)
        fuzz::fail("a log line changed on a round trip", line, again->jsonLine());
    return 0;
}
