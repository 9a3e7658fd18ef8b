#pragma once

// Real NATS servers for the bridge tests: JetStream on, a temporary store, a
// free loopback port; alone or as a three-node cluster.

#include "support/running_program.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qov::testing {

// A loopback port nothing listens on right now.
std::uint16_t free_port();

class NatsServer {
public:
    // `extra` are further nats-server arguments (credentials, cluster routes).
    NatsServer(std::filesystem::path store, std::vector<std::string> extra = {});
    ~NatsServer();
    NatsServer(const NatsServer&) = delete;
    NatsServer& operator=(const NatsServer&) = delete;

    // Starts it (again, on the same port and store) and waits until it takes
    // clients.
    void start();
    void kill();

    std::uint16_t port() const { return port_; }
    std::string url() const { return "nats://127.0.0.1:" + std::to_string(port_); }

private:
    std::filesystem::path store_;
    std::vector<std::string> extra_;
    std::uint16_t port_;
    std::unique_ptr<RunningProgram> process_;
};

// Three servers routed to one another, each with JetStream.
class NatsCluster {
public:
    explicit NatsCluster(const std::filesystem::path& root);

    NatsServer& node(std::size_t i) { return *nodes_[i]; }
    // Every node's URL, separated by commas.
    std::string urls() const;

private:
    std::vector<std::unique_ptr<NatsServer>> nodes_;
};

}  // namespace qov::testing
