// The program the reliability tests start many times over: each instance is
// one more process using the same home, as agent processes and hooks do. It
// reports on standard output, one line per event written with a single
// write(), so that a line is complete in the file even when the process is
// killed right after it.
//
//   worker send TARGET FROM COUNT START_FILE [--status]
//                                             COUNT sends (0: until killed); "ok BODY" after each success
//                                             ("ok BODY sent|queued" with --status), "error BODY: TEXT" or
//                                             "status BODY STATUS" otherwise; then "longest MILLISECONDS",
//                                             the slowest send
//   worker list STOP_FILE START_FILE           list, and count the spool of "inbox", until STOP_FILE exists
//   worker doctor STOP_FILE START_FILE         the doctor until STOP_FILE exists
//   worker count ID STOP_FILE START_FILE       count the spool of ID (creating it, as list does) until STOP_FILE exists
//   worker restart ID STOP_FILE START_FILE     make owl ID with a live process, send to it, stop it; again
//   worker stop-each PREFIX FIRST LAST         stop PREFIX<FIRST> .. PREFIX<LAST> in turn; "ok N" after each
//   worker read OWL ID STOP_FILE ASKER         `OWL inbox --ack` for ID in a loop, "got BODY" for each message
//                                             returned; answers ASKER's messages with `OWL reply`; ends once
//                                             STOP_FILE exists and a read came back empty
//   worker ring OWL TARGET FROM COUNT          COUNT times `OWL ring TARGET`; "ok BODY" for the right answer
//
// The loops end with "done ITERATIONS ERRORS". The restart loop says "lost: ..."
// when a send reported success and its message is not in the spool. Every
// command first waits for START_FILE (when given) so that all workers begin at
// the same moment.

#include "common/home.h"
#include "common/layout.h"
#include "common/spool.h"
#include "owl/doctor.h"
#include "owl/list.h"
#include "owl/route.h"
#include "owl/stop.h"
#include "support/program_run.h"

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

void say(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
        if (n <= 0) std::_Exit(3);
        written += static_cast<std::size_t>(n);
    }
}

void wait_for(const fs::path& start) {
    while (!fs::exists(start)) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Each call resolves the home afresh, as a separate owl command would.
template <typename Operation>
auto in_home(Operation operation) {
    return qov::with_resolved_layout(operation);
}

qov::Result<qov::DoctorOutcome> diagnose() {
    return qov::with_resolved_home([](const qov::Layout& layout) { return qov::doctor_result(layout, false); });
}

int send_messages(const std::string& target, const std::string& from, unsigned long count, bool with_status) {
    std::chrono::steady_clock::duration longest{};
    for (unsigned long i = 1; count == 0 || i <= count; ++i) {
        const std::string body = from + "-" + std::to_string(i);
        try {
            const auto began = std::chrono::steady_clock::now();
            const auto outcome =
                in_home([&](const qov::Layout& layout) { return qov::send_result(layout, target, from, body); });
            longest = std::max(longest, std::chrono::steady_clock::now() - began);
            if (!outcome) {
                say("error " + body + ": " + outcome.error().text());
            } else if (outcome->status != qov::SendStatus::Queued && outcome->status != qov::SendStatus::Sent) {
                say("status " + body + " " + qov::to_text(outcome->status));
            } else {
                say("ok " + body + (with_status ? std::string(" ") + qov::to_text(outcome->status) : std::string()));
            }
        } catch (const std::exception& error) {
            say("error " + body + ": " + error.what());
        }
    }
    say("longest " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
    return 0;
}

// Runs `step` until the stop file appears; a step returns false for an error.
template <typename Step>
int loop_until(const fs::path& stop, Step step) {
    unsigned long iterations = 0;
    unsigned long errors = 0;
    while (!fs::exists(stop)) {
        bool fine = false;
        try {
            fine = step();
        } catch (const std::exception& error) {
            say(std::string("error ") + error.what());
        }
        ++iterations;
        if (!fine) ++errors;
    }
    say("done " + std::to_string(iterations) + " " + std::to_string(errors));
    return 0;
}

// A process for the owl to run as: it waits to be ended by stop.
pid_t start_owl_process() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(30);  // never outlive a test that lost track of it
        while (true) ::pause();
    }
    return child;
}

void write_file(const fs::path& path, const std::string& content) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return;
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
}

// How often the owl's spool holds `body`, read back through a connection of
// its own; the error when it cannot be read.
qov::Result<std::int64_t> copies_of(const std::string& id, const std::string& body) {
    const auto owlery = qov::owlery_dir();
    if (!owlery) return std::unexpected(owlery.error());
    auto spool = qov::open_spool(qov::Layout::of_owlery(*owlery), id);
    if (!spool) return std::unexpected(spool.error());
    auto query = spool->prepare("SELECT COUNT(*) FROM messages WHERE body = ?1");
    if (!query) return std::unexpected(query.error());
    if (auto bound = query->bind_text(1, body); !bound) return std::unexpected(bound.error());
    auto row = query->step();
    if (!row) return std::unexpected(row.error());
    return query->column_int64(0);
}

// One life of the owl `id`: its perch with a record naming a live process and
// a ready marker, a message to it, then stop, which must end that process.
bool restart_owl(const std::string& id, unsigned long round) {
    const auto perch = qov::perch_dir(id);
    if (!perch) return false;
    std::error_code ignored;
    fs::create_directories(*perch, ignored);
    const pid_t owl = start_owl_process();
    if (owl < 0) return false;
    const char* state = round % 2 == 0 ? "listener" : "working";
    write_file(*perch / "info.json", R"({"owl_id":")" + id + R"(","started":"now","mode":"test","pid":)" +
                                         std::to_string(owl) + R"(,"session_id":"s","state":")" + state + "\"}");
    write_file(*perch / "ready", "");

    bool fine = true;
    const auto began = std::chrono::steady_clock::now();
    const std::string body = "round " + std::to_string(round);
    const auto sent =
        in_home([&](const qov::Layout& layout) { return qov::send_result(layout, id, "restarter", body); });
    if (!sent || sent->status != qov::SendStatus::Sent) {
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        say("error send to the restarted owl (after " + std::to_string(took.count()) +
            " ms): " + (sent ? std::string(qov::to_text(sent->status)) : sent.error().text()));
        fine = false;
    }
    if (sent) {
        const auto copies = copies_of(id, body);
        // A send that reported success while its message is not in the
        // spool is the one failure that must never happen; a spool that
        // cannot be read back just now is an ordinary error.
        if (!copies) {
            say("error reading the restarted owl's spool back: " + copies.error().text());
            fine = false;
        } else if (*copies != 1) {
            say("lost: a message sent to the restarted owl is in its spool " + std::to_string(*copies) + " times");
            fine = false;
        }
    }
    const auto stopped = in_home([&](const qov::Layout& layout) { return qov::stop_result(layout, id, false); });
    if (!stopped) {
        say("error stop: " + stopped.error().text());
        fine = false;
    }
    // Stop ends the process at once; a process still running a moment later
    // was missed.
    int status = 0;
    pid_t reaped = 0;
    for (int i = 0; i < 400 && reaped == 0; ++i) {
        reaped = ::waitpid(owl, &status, WNOHANG);
        if (reaped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (reaped == 0) {
        say("error the owl's process survived stop");
        ::kill(owl, SIGKILL);
        ::waitpid(owl, &status, 0);
        fine = false;
    }
    return fine;
}

int stop_each(const std::string& prefix, unsigned long first, unsigned long last) {
    for (unsigned long i = first; i <= last; ++i) {
        const std::string id = prefix + std::to_string(i);
        const auto stopped = in_home([&](const qov::Layout& layout) { return qov::stop_result(layout, id, false); });
        say(stopped ? "ok " + std::to_string(i) : "error " + stopped.error().text());
    }
    return 0;
}

// One line of an owl command's output as JSON; discarded (null) when it is not.
nlohmann::json parsed(const std::string& text) { return nlohmann::json::parse(text, nullptr, false); }

std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// The answer a reader gives to a ring's question.
std::string answer_to(const std::string& question) { return "answer-" + question; }

int read_loop(const std::string& owl, const std::string& id, const fs::path& stop, const std::string& asker) {
    unsigned long iterations = 0;
    unsigned long errors = 0;
    // Bounded whatever happens to the stop file, so that the loop ends by itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (std::chrono::steady_clock::now() < deadline) {
        const bool stopping = fs::exists(stop);
        ++iterations;
        const auto run = qov::testing::run_program({owl, "inbox", "--id", id, "--ack", "--wait", "1", "--limit", "50"});
        const auto json = parsed(run.out);
        if (run.status != 0 || !json.is_object() || !json["messages"].is_array()) {
            say("error inbox (" + std::to_string(run.status) + "): " + one_line(run.out + run.err));
            ++errors;
            continue;
        }
        for (const auto& message : json["messages"]) {
            const std::string body = message.value("body", "");
            say("got " + body);
            if (message.value("from", "") != asker) continue;
            const auto reply = qov::testing::run_program(
                {owl, "reply", std::to_string(message.value("id", 0LL)), answer_to(body), "--id", id});
            if (reply.status != 0) {
                say("error reply to " + body + ": " + one_line(reply.out + reply.err));
                ++errors;
            }
        }
        if (stopping && json["messages"].empty()) break;
    }
    say("done " + std::to_string(iterations) + " " + std::to_string(errors));
    return 0;
}

int ring_loop(const std::string& owl, const std::string& target, const std::string& from, unsigned long count) {
    unsigned long errors = 0;
    for (unsigned long i = 1; i <= count; ++i) {
        const std::string question = "ring-" + from + "-" + std::to_string(i);
        const auto run = qov::testing::run_program({owl, "ring", target, question, "--from", from, "--timeout", "30"});
        const auto json = parsed(run.out);
        if (run.status == 0 && json.is_object() && json.value("status", "") == "sent_and_replied" &&
            json["reply"].is_string() && json["reply"].get<std::string>() == answer_to(question)) {
            say("ok " + question);
        } else {
            say("error ring " + question + " (" + std::to_string(run.status) + "): " + one_line(run.out + run.err));
            ++errors;
        }
    }
    say("done " + std::to_string(count) + " " + std::to_string(errors));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    const auto word = [&](std::size_t i) { return i < words.size() ? words[i] : std::string(); };
    const std::string command = word(0);
    if (command == "send" && words.size() >= 4) {
        if (words.size() > 4) wait_for(word(4));
        return send_messages(word(1), word(2), std::stoul(word(3)), word(5) == "--status");
    }
    if (command == "list" && words.size() >= 2) {
        if (words.size() > 2) wait_for(word(2));
        // List shows 0 for a spool it cannot count; the writers' spool is
        // also counted directly, so that such a failure is seen.
        return loop_until(word(1), [] {
            const auto owlery = qov::owlery_dir();
            if (!owlery) return false;
            const auto pending = qov::pending_count(qov::Layout::of_owlery(*owlery), "inbox");
            if (!pending) say("error counting the inbox: " + pending.error().text());
            const auto listed =
                in_home([](const qov::Layout& layout) { return qov::list_result(layout, false, false, true); });
            return listed.has_value() && pending.has_value();
        });
    }
    if (command == "doctor" && words.size() >= 2) {
        if (words.size() > 2) wait_for(word(2));
        return loop_until(word(1), [] { return diagnose().has_value(); });
    }
    if (command == "count" && words.size() >= 3) {
        if (words.size() > 3) wait_for(word(3));
        const std::string id = word(1);
        return loop_until(word(2), [&] {
            const auto owlery = qov::owlery_dir();
            if (!owlery) return false;
            const auto pending = qov::pending_count(qov::Layout::of_owlery(*owlery), id);
            if (!pending) say("error counting: " + pending.error().text());
            const auto stats = qov::spool_stats(qov::Layout::of_owlery(*owlery), id);
            if (!stats) say("error measuring: " + stats.error().text());
            return pending && stats;
        });
    }
    if (command == "restart" && words.size() >= 3) {
        if (words.size() > 3) wait_for(word(3));
        unsigned long round = 0;
        return loop_until(word(2), [&] { return restart_owl(word(1), ++round); });
    }
    if (command == "stop-each" && words.size() >= 4) {
        return stop_each(word(1), std::stoul(word(2)), std::stoul(word(3)));
    }
    if (command == "read" && words.size() >= 5) return read_loop(word(1), word(2), word(3), word(4));
    if (command == "ring" && words.size() >= 5) return ring_loop(word(1), word(2), word(3), std::stoul(word(4)));
    say("error usage: worker send|list|doctor|restart|stop-each|read|ring ...");
    return 2;
}
