#include "harness/runner.h"

#include "harness/case_execution.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

namespace qov::harness {

namespace {

struct RunningCase {
    const TestCase* test = nullptr;
    std::thread thread;
    std::chrono::steady_clock::time_point notice_at;
    bool noticed = false;
};

struct Completion {
    std::size_t index = 0;
    CaseResult result;
};

// Finished cases handed from their threads to the runner.
class CompletionQueue {
public:
    void push(Completion completion) {
        {
            std::lock_guard guard(lock_);
            done_.push_back(std::move(completion));
        }
        ready_.notify_one();
    }

    // The next completion, or nothing when `deadline` passes first.
    std::optional<Completion> pop(std::optional<std::chrono::steady_clock::time_point> deadline) {
        std::unique_lock guard(lock_);
        const auto any = [&] { return !done_.empty(); };
        if (deadline) {
            if (!ready_.wait_until(guard, *deadline, any)) return std::nullopt;
        } else {
            ready_.wait(guard, any);
        }
        Completion completion = std::move(done_.front());
        done_.pop_front();
        return completion;
    }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<Completion> done_;
};

// Judges a passed case against its critical limit when time is enforced, and
// drops the run time when times are not reported.
void apply_time_options(CaseResult& result, const std::optional<TimeOptions>& time) {
    if (!time) {
        result.run_time.reset();
        return;
    }
    if (time->fail_on_excess && result.verdict == Verdict::Passed && result.run_time &&
        *result.run_time >= time->limits_for(result.test->kind).critical) {
        result.verdict = Verdict::TimeLimitExceeded;
    }
}

bool is_failure(const CaseResult& result) {
    return result.verdict == Verdict::Failed || result.verdict == Verdict::TimeLimitExceeded;
}

using RunningCases = std::map<std::size_t, RunningCase>;

// The soonest moment at which a running case not yet reported as long-running
// becomes one; nothing when every running case has been reported.
std::optional<std::chrono::steady_clock::time_point> next_notice(const RunningCases& running) {
    std::optional<std::chrono::steady_clock::time_point> soonest;
    for (const auto& item : running) {
        const RunningCase& entry = item.second;
        if (!entry.noticed && (!soonest || entry.notice_at < *soonest)) soonest = entry.notice_at;
    }
    return soonest;
}

// The cases that ran past their notice by `now` and were not reported yet,
// marked as reported; the case that has just finished (if any) is not among
// them.
std::vector<const TestCase*> take_long_running(RunningCases& running, const Completion* finished,
                                               std::chrono::steady_clock::time_point now) {
    std::vector<const TestCase*> due;
    for (auto& item : running) {
        RunningCase& entry = item.second;
        if (entry.noticed || entry.notice_at > now) continue;
        if (finished != nullptr && finished->index == item.first) continue;
        entry.noticed = true;
        due.push_back(entry.test);
    }
    return due;
}

}  // namespace

bool run_selected(std::span<const SelectedCase> cases, const RunSettings& settings, RunObserver& observer,
                  std::ostream& out, std::ostream& err, std::mutex& output_lock) {
    CompletionQueue completions;
    std::atomic<bool> hint_given{false};
    const CaseSurroundings surroundings{settings.capture, out, err, output_lock, hint_given};
    RunningCases running;
    std::size_t next = 0;
    bool writable = true;
    bool starting = true;

    const auto report = [&](auto&& event) {
        if (!writable) return;
        std::lock_guard guard(output_lock);
        writable = event();
        if (!writable) starting = false;
    };

    const auto finish = [&](CaseResult result) {
        apply_time_options(result, settings.time);
        if (settings.fail_fast && is_failure(result)) starting = false;
        report([&] { return observer.case_finished(result); });
    };

    // Fills the free workers with the next cases. The run loop below keeps
    // only what waits for cases; clang-tidy 16's optional-access analysis
    // can run for ever on one function that holds both.
    const auto start_more = [&] {
        while (starting && next < cases.size() && running.size() < settings.workers) {
            const std::size_t index = next++;
            const SelectedCase& selected = cases[index];
            report([&] { return observer.case_started(selected); });
            if (!writable) break;
            if (selected.ignored || !settings.run_cases) {
                finish(CaseResult{selected.test, Verdict::Ignored, {}, std::nullopt, {}});
                continue;
            }
            RunningCase& entry = running[index];
            entry.test = selected.test;
            entry.notice_at = std::chrono::steady_clock::now() + settings.long_running_notice;
            try {
                entry.thread = std::thread([&completions, &surroundings, index, test = selected.test] {
                    completions.push(Completion{index, execute_case(*test, surroundings)});
                });
            } catch (const std::system_error& error) {
                running.erase(index);
                finish(CaseResult{selected.test,
                                  Verdict::Failed,
                                  "no thread could be started for the case: " + std::string(error.what()),
                                  std::chrono::nanoseconds{},
                                  {}});
            }
        }
    };

    while (true) {
        start_more();
        if (running.empty()) break;
        auto completion = completions.pop(next_notice(running));
        const auto now = std::chrono::steady_clock::now();
        for (const TestCase* test : take_long_running(running, completion ? &*completion : nullptr, now)) {
            report([&] { return observer.case_running_long(*test); });
        }
        if (!completion) continue;

        running[completion->index].thread.join();
        running.erase(completion->index);
        finish(std::move(completion->result));
    }
    return writable;
}

}  // namespace qov::harness
