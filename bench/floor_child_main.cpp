// The floor's side of one operation in a process of its own, built against
// SQLite with none of the speed options of the vendored build, so that the
// driver can show what those options are worth.
//
//   QOV_HOME=HOME qov_bench_floor_plain_sqlite --child OPERATION floor

#include "run_summary.h"

#include <sqlite3.h>

#include <sys/resource.h>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

namespace {

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || std::string(argv[1]) != "--child" || std::string(argv[3]) != "floor") {
        std::fprintf(stderr, "usage: %s --child OPERATION floor\n", argv[0]);
        return 2;
    }
    try {
        sqlite3_initialize();
        const double cpu_start = cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        const std::string summary = qov::bench::run_floor(argv[2]);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%.9f %.6f %s\n", seconds, cpu_seconds() - cpu_start, summary.c_str());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
