#pragma once

// The bounds on what a host hands `owl mcp` and `owl hook`: a host that goes
// wrong, or a document made to harm, may send anything, and neither program
// may grow without end or overflow its stack on it.

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace qov::cli {

// One JSON-RPC message (a line) or one hook input: room for a message body
// of a few MiB, far beyond what an agent sends.
inline constexpr std::size_t most_input_bytes = std::size_t{4} << 20;

// Objects and arrays inside each other. Tool arguments are flat; the bound
// keeps every walk of a document (copying, destroying, checking) shallow.
inline constexpr std::size_t most_json_depth = 64;

// Nothing when `text` nests objects and arrays at most most_json_depth
// deep; else the refusal. Brackets inside strings do not count. Looks at the
// text alone, before any parse, so a deep document is never built.
std::optional<std::string> json_depth_problem(std::string_view text);

enum class LineRead { line, too_long, end };

// Reads up to the next "\n" (not kept) into `line`. A line longer than
// most_input_bytes is read to its end and dropped (too_long; `line` is left
// empty), so that memory stays bounded and the next line is read whole. The
// last line needs no "\n"; `end` once nothing is left.
LineRead read_bounded_line(std::istream& in, std::string& line);

}  // namespace qov::cli
