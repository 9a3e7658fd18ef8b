/*
 * Writes the selected cases to the log file, if one was named, and then to the report stream. A
 * failed log write returns first, so nothing is listed.
 */
#include "harness/console.h"
#include "harness/listing.h"

#include "platform/files.h"
#include "platform/path_text.h"

namespace qov::harness {

int list_cases(const Selection& selection, const Options& options, const RunContext& context) {
    if (options.logfile) {
        const auto log = platform::open_output_file(platform::path_from_utf8(*options.logfile));
        write_listing_log(*log, selection);
        // Flushing first lets the test see a failure of buffered text.
        log->flush();
        if (!*log) return io_error(context, "cannot write the log file " + *options.logfile);
    }
    write_listing(context.out, selection, options.format);
    context.out.flush();
    return context.out ? 0 : io_error(context);
}

}  // namespace qov::harness
