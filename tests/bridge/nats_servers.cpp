/*
 * Runs real nats-server processes on loopback for the tests, alone or as a cluster of three. A
 * server's port and store are fixed at construction, so it can be killed and started again at the
 * same address with its data.
 */
#include "bridge/nats_servers.h"

#include "platform/sockets.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace qov::testing {

namespace {

using namespace std::chrono_literals;

// The short limit keeps one attempt from using up the caller's deadline.
bool takes_connections(std::uint16_t port) {
    auto address = platform::parse_socket_address("127.0.0.1:" + std::to_string(port));
    return address && platform::connect_tcp(*address, 200ms).has_value();
}

}  // namespace

// Port 0 lets the system pick an unused port, which is then read back.
std::uint16_t free_port() {
    auto listening = platform::listen_tcp(*platform::parse_socket_address("127.0.0.1:0"));
    if (!listening) throw std::runtime_error("no free port: " + listening.error().text());
    return listening->address.port;
}

NatsServer::NatsServer(std::filesystem::path store, std::vector<std::string> extra)
    : store_(std::move(store)), extra_(std::move(extra)), port_(free_port()) {}

NatsServer::~NatsServer() { kill(); }

void NatsServer::start() {
    std::vector<std::string> arguments{QOV_NATS_SERVER,      "-js", "-sd", store_.string(), "-a", "127.0.0.1", "-p",
                                       std::to_string(port_)};
    arguments.insert(arguments.end(), extra_.begin(), extra_.end());
    process_ = std::make_unique<RunningProgram>(arguments);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // An accepted connection is the sign of readiness, so clients can connect as soon as start
    // returns.
    while (!takes_connections(port_)) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("nats-server did not start: " + process_->errors());
        }
        std::this_thread::sleep_for(20ms);
    }
}

// Does nothing when no process runs, so the destructor may follow an explicit kill.
void NatsServer::kill() {
    if (!process_) return;
    process_->end_abruptly();
    process_->wait_for_exit(10s);
    process_.reset();
}

NatsCluster::NatsCluster(const std::filesystem::path& root) {
    // All route ports are chosen first, because each node is given the full list.
    const std::uint16_t routes[] = {free_port(), free_port(), free_port()};
    std::string all_routes;
    for (const auto route : routes) {
        all_routes += (all_routes.empty() ? "" : ",") + std::string("nats://127.0.0.1:") + std::to_string(route);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        nodes_.push_back(std::make_unique<NatsServer>(
            root / ("node" + std::to_string(i)),
            std::vector<std::string>{"-n", "node" + std::to_string(i), "--cluster_name", "owls", "--cluster",
                                     "nats://127.0.0.1:" + std::to_string(routes[i]), "--routes", all_routes}));
    }
    for (auto& node : nodes_) node->start();
}

std::string NatsCluster::urls() const {
    std::string urls;
    for (const auto& node : nodes_) urls += (urls.empty() ? "" : ",") + node->url();
    return urls;
}

}  // namespace qov::testing
