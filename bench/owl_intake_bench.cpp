// Listener intake under contention: eight sender processes write 500 frames
// each, one connection per frame and a message key before it as send does, and the clock runs from the
// start signal until the listener has printed its 4000th stored row. The floor
// commits the same rows one transaction each. The same rounds measure the
// listener's peak memory after the 4000 rows, and that of an idle listener.

#include "owl_bench_support.h"
#include "owl_benchmarks.h"
#include "owl_process.h"
#include "report.h"
#include "run_summary.h"

#include "owl/message_frame.h"

#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace qov::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Eight times 500 gives the 4000 rows that both the listener and the floor must store.
constexpr int senders = 8;
constexpr int frames_per_sender = 500;
constexpr const char* intake_target = "intake-owl";

// Takes the listener's first line, a JSON object, and returns its address. This also waits until
// the listener is up, and it uses up that line, so that the lines read afterwards can be counted
// as stored rows.
std::string listener_address(OwlProcess& listener) {
    const auto line = listener.read_line(10s);
    if (!line) throw std::runtime_error("the listener did not come online");
    return nlohmann::json::parse(*line).at("address").get<std::string>();
}

// A socket may accept only part of the bytes, so the loop goes on from where the last call
// stopped. MSG_NOSIGNAL makes a connection closed by the peer return an error here, where SIGPIPE
// would end the process.
bool write_all(int socket, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = ::send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

struct IntakeRound {
    double seconds = 0;
    long peak_kilobytes = 0;
};

// One round against the real listener: bring it online, start the senders, release them together,
// and time until the last row is reported. The rows are then counted in the spool itself, so a
// round counts only if the printed lines and the stored rows agree.
IntakeRound ours(const OwlSideSettings& settings) {
    const fs::path home = settings.work / "owl-intake";
    fresh_home(home);
    OwlProcess listener({QOV_OWL_BINARY, "listen", intake_target}, owl_environment(home.string()));
    const std::string address = listener_address(listener);
    std::vector<std::unique_ptr<OwlProcess>> writers;
    for (int i = 0; i < senders; ++i) {
        writers.push_back(
            std::make_unique<OwlProcess>(std::vector<std::string>{settings.self.string(), "--sender", address,
                                                                  std::to_string(frames_per_sender), std::to_string(i)},
                                         std::vector<std::string>{}, true));
    }
    std::this_thread::sleep_for(200ms);  // the senders are up and waiting
    const auto start = std::chrono::steady_clock::now();
    // End of input is the start signal. The clock is already running, so the time to release all
    // eight is included.
    for (auto& writer : writers) writer->close_input();
    // One printed line stands for one stored row. The 30 seconds apply to each line, not to the
    // whole round.
    for (int stored = 0; stored < senders * frames_per_sender; ++stored) {
        if (!listener.read_line(30s))
            throw std::runtime_error("the listener stopped storing at " + std::to_string(stored));
    }
    // Braced values are evaluated left to right, so the time is taken before the memory is read.
    // The peak is read while the listener is still running, before the SIGTERM below.
    IntakeRound round{seconds_since(start), listener.peak_resident_kilobytes()};
    for (auto& writer : writers) {
        if (writer->wait() != 0) throw std::runtime_error("a sender failed");
    }
    listener.stop(SIGTERM);
    // Opened after the listener was told to stop. The path follows from the home, then the
    // target's own directory.
    sqlite3* spool = open_plain(owlery_of(home) / intake_target / "spool.db");
    const auto rows = count_rows(spool, "SELECT COUNT(*) FROM messages");
    sqlite3_close(spool);
    if (rows != senders * frames_per_sender)
        throw std::runtime_error("intake stored " + std::to_string(rows) + " rows");
    return round;
}

// The floor's round for the same number of rows. Only the parent directory is made anew; the perch
// path is handed to the floor program, which prints its own time in seconds, so that figure is not
// taken from a clock here.
double floor_seconds(const OwlSideSettings& settings) {
    const fs::path perch = settings.work / "floor-intake" / intake_target;
    fs::remove_all(perch.parent_path());
    fs::create_directories(perch.parent_path());
    OwlProcess floor({QOV_FLOOR_OWL_BINARY, "intake", perch.string(), std::to_string(senders * frames_per_sender)}, {});
    const auto line = floor.read_line(120s);
    if (floor.wait() != 0 || !line) throw std::runtime_error("the intake floor failed");
    return std::stod(*line);
}

// The memory baseline: a listener in a home of its own that receives no messages.
long idle_peak_kilobytes(const OwlSideSettings& settings) {
    const fs::path home = settings.work / "owl-idle";
    fresh_home(home);
    OwlProcess listener({QOV_OWL_BINARY, "listen", "idle-owl"}, owl_environment(home.string()));
    // Called for the wait alone; the address is not needed. The pause after it lets start-up work
    // settle before the peak is read.
    listener_address(listener);
    std::this_thread::sleep_for(500ms);
    const long peak = listener.peak_resident_kilobytes();
    listener.stop(SIGTERM);
    return peak;
}

}  // namespace

// Runs the loaded listener, the floor and the idle listener in turn within each round, so that a
// slow spell of the machine tends to touch all three. The samples go to `raw`, their medians into
// two figures.
std::vector<Figure> intake_and_memory_benchmark(const OwlSideSettings& settings, nlohmann::json& raw) {
    std::vector<double> ours_rates;
    std::vector<double> floor_rates;
    std::vector<double> ratios;
    std::vector<double> loaded_peaks;
    std::vector<double> idle_peaks;
    const double rows = senders * frames_per_sender;
    for (int round = 0; round < settings.rounds; ++round) {
        const auto ours_round = ours(settings);
        const double floor = floor_seconds(settings);
        ours_rates.push_back(rows / ours_round.seconds);
        floor_rates.push_back(rows / floor);
        // Each ratio pairs two rates of the same round, and the goal is judged on the median of
        // these. It can differ from the ratio of the medians: rates of 3000, 4000 and 8000 against
        // 1000, 2000 and 2000 give ratios 3, 2 and 4 with median 3, while the medians give 4000 /
        // 2000 = 2.
        ratios.push_back(ours_rates.back() / floor_rates.back());
        loaded_peaks.push_back(static_cast<double>(ours_round.peak_kilobytes));
        idle_peaks.push_back(static_cast<double>(idle_peak_kilobytes(settings)));
    }
    raw["intake"] = {{"ours_messages_per_second", ours_rates},
                     {"floor_messages_per_second", floor_rates},
                     {"listener_peak_kilobytes_after_4000", loaded_peaks},
                     {"idle_listener_peak_kilobytes", idle_peaks}};
    const double ratio = median(ratios);
    const double loaded = median(loaded_peaks);
    const double idle = median(idle_peaks);
    const std::string rounds = "median of " + std::to_string(settings.rounds) + " rounds";
    return {
        {"intake", "8 x 500 frames, messages per second", median(ours_rates), median(floor_rates), "msg/s",
         "at least 3x the floor", ratio >= 3, rounds + "; ratio of rates " + std::to_string(ratio)},
        {"memory", "listener peak RSS after 4000 messages, against an idle one", loaded, idle, "KB",
         "within 1 MB of the idle listener", loaded - idle <= 1024, rounds, "idle listener"},
    };
}

// Returns 0 once all frames are written and 1 at the first failure, which makes the parent's round
// throw. It does not wait for any reply, so success means sent, not stored.
int run_sender(const std::string& address, int count, int index) {
    char signal = 0;
    // Bytes that arrive are ignored; only the end of input, or a read error, ends the wait.
    while (::read(STDIN_FILENO, &signal, 1) > 0) {}
    // The port follows the last colon, and what precedes it must be a numeric IPv4 address, since
    // inet_pton looks up no names.
    const auto colon = address.rfind(':');
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
    if (::inet_pton(AF_INET, address.substr(0, colon).c_str(), &peer.sin_addr) != 1) return 1;
    const std::string from = "sender-" + std::to_string(index);
    for (int i = 0; i < count; ++i) {
        std::string body = message_body(i);
        body.pop_back();  // send trims the body before it frames it
        const std::string text = message_frame_text(from, body);
        const auto length = frame_length_field(text.size());
        if (!length) return 1;
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket < 0) return 1;
        // Bodies depend only on `i` and so repeat across senders; the sender's index makes each
        // key distinct, as in "sender-3-17".
        const std::string key = message_key_record(from + "-" + std::to_string(i));
        // Key, length and text are joined in that order and written as one buffer. A failed
        // connect skips the write, and the socket is closed either way before the result is
        // checked, so no descriptor is left open.
        const bool sent = ::connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 &&
                          write_all(socket, key + std::string(length->data(), length->size()) + text);
        ::close(socket);
        if (!sent) return 1;
    }
    return 0;
}

}  // namespace qov::bench
