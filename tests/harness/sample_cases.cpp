/*
 * Supplies the case functions that report tests run, and builds the text those runs should print.
 * The failing functions hand check() one shared location, and sample_site() formats that same
 * object, so the expected text stays right when lines here move.
 */
#include "sample_cases.h"

#include "harness_driver.h"

#include <array>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace qov::harness::testing {

namespace {

const std::source_location check_site = std::source_location::current();

// One uncaught exception, one pass and one failed check. Name order is alpha, beta, gamma, so a
// report that kept the table's order would not match mixed_table_report_ending().
const std::array mixed{make_case("gamma_throws", throws), make_case("alpha_passes", writes_and_passes),
                       make_case("beta_fails", fails_a_check)};

}  // namespace

void passes() {}

void writes_and_passes() { output() << "all is well\n"; }

void fails_a_check() {
    output() << "looking\n";
    check(false, "found", check_site);
}

void throws() { throw std::runtime_error("broken pipe dream"); }

void fails_slowly() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    check(false, "late", check_site);
}

void passes_slowly() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

std::string sample_site() {
    return std::string(check_site.file_name()) + ":" + std::to_string(check_site.line()) + ":" +
           std::to_string(check_site.column());
}

std::string hint_for(std::string_view name) {
    return "note: run with `--exact " + std::string(name) +
           " --no-capture` to watch this case alone, its output written as it happens\n";
}

std::span<const TestCase> mixed_table() { return mixed; }

// beta_fails sorts before gamma_throws, so it is the first failure and alone gets the hint.
// gamma_throws writes nothing, which leaves its stdout block empty, and the output of alpha_passes
// must not appear.
std::string mixed_table_report_ending() {
    return "\n"
           "failures:\n"
           "\n"
           "---- beta_fails stdout ----\n"
           "looking\n"
           "\n"
           "case 'beta_fails' failed at " +
           sample_site() +
           ":\n"
           "assertion failed: found\n" +
           hint_for("beta_fails") +
           "\n"
           "---- gamma_throws stdout ----\n"
           "\n"
           "case 'gamma_throws' failed with an uncaught exception:\n"
           "broken pipe dream\n"
           "\n"
           "\n"
           "failures:\n"
           "    beta_fails\n"
           "    gamma_throws\n"
           "\n"
           "test result: FAILED. 1 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out; finished in Ts\n"
           "\n";
}

}  // namespace qov::harness::testing
