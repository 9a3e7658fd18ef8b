#pragma once

// The harness's options as values. Code asks the parsed command line about
// an option by this value; the option's spellings live in the option table
// alone, so a misspelt look-up cannot compile.

namespace qov::harness {

enum class Option {
    IncludeIgnored,
    Ignored,
    Test,
    Bench,
    List,
    Help,
    Logfile,
    NoCapture,
    TestThreads,
    Skip,
    Quiet,
    Exact,
    Color,
    Format,
    ShowOutput,
    UnstableOptions,
    ReportTime,
    EnsureTime,
    Shuffle,
    ShuffleSeed,
    FailFast,
    ForceRunInProcess,
    ExcludeShouldFail,
};

}  // namespace qov::harness
