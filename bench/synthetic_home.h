#pragma once

// Deterministic synthetic homes: the same seed and shape always give the same
// perches, records, markers, spools, registry rows and wrapper pid files
// (process ids aside, which must name processes that live or not right now).

#include <cstdint>
#include <filesystem>
#include <vector>

namespace qov::bench {

struct HomeShape {
    std::uint64_t seed = 1;
    std::size_t perches = 1000;
    double ready_share = 0.5;
    std::size_t messages_per_spool = 5;
};

struct Pids {
    std::vector<std::uint32_t> live;  // e.g. the driver's own pid and pid 1
    std::vector<std::uint32_t> dead;  // ids no process holds at generation time
};

// Process ids for the records: the caller's own and 1 alive, a few free ones dead.
Pids pick_pids();

// Removes `home` and builds it afresh. Perches get a spool in steady state
// (WAL journal, table made, K messages, companion files gone) copied from a
// template made once with SQLite.
void generate_home(const std::filesystem::path& home, const HomeShape& shape, const Pids& pids);

// Removes what opening the spools leaves next to them (the write-ahead journal
// and its index, which some connections keep when they close), so that every
// run starts from the home as generated.
void clear_spool_companions(const std::filesystem::path& home);

// Resets `<owlery>/<id>` to a perch with a steady spool and no markers: the
// offline target of the send benchmark.
void reset_offline_perch(const std::filesystem::path& home, const char* id, std::size_t messages);

}  // namespace qov::bench
