#pragma once

// What the owl-side benchmarks share: a fresh temporary home, percentiles,
// and a plain SQLite connection to a spool for setting up and checking.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct sqlite3;

namespace qov::bench {

// Removes `home` and makes it again, and points this process's QOV_HOME at it
// (the product's functions called in-process resolve the home from there).
void fresh_home(const std::filesystem::path& home);

// The owlery of a home made by fresh_home, resolved as the product does.
std::filesystem::path owlery_of(const std::filesystem::path& home);

// Nearest-rank percentile, `share` in (0, 1].
double percentile(std::vector<double> values, double share);

double seconds_since(std::chrono::steady_clock::time_point start);

// A spool connection with the pragmas every connection sets; throws on failure.
sqlite3* open_plain(const std::filesystem::path& file);
void execute(sqlite3* database, const std::string& sql);
std::int64_t count_rows(sqlite3* database, const std::string& sql);

}  // namespace qov::bench
