#pragma once

// Another client of the bridges' server, writing what no bridge would: forged
// envelopes and presence keys, and looking at what the server still holds.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace qov::testing {

class RawClient {
public:
    explicit RawClient(const std::string& url);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Publishes `body` to the stream with exactly these headers, and waits
    // for the server to store it.
    void publish(const std::string& subject, const std::map<std::string, std::string>& headers,
                 const std::string& body);
    void put(const std::string& bucket, const std::string& key, const std::string& value);
    // Messages the consumer of `machine` has not settled: waiting, or handed
    // out and not acknowledged.
    std::uint64_t unsettled(const std::string& machine);

private:
    struct Handles;
    std::unique_ptr<Handles> handles_;
};

// Text as a bridge writes ids: lower-case hexadecimal.
std::string hex(std::string_view text);

}  // namespace qov::testing
