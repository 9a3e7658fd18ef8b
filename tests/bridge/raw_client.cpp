/*
 * Talks to a NATS server directly through the C client, so a test can store a message or key of
 * its choosing and read a consumer's backlog. The constructor opens a connection and derives a
 * JetStream context from it, and the later calls go through that context. A status other than
 * NATS_OK becomes an exception that carries the caller's text and the library's.
 */
#include "bridge/raw_client.h"

#include <nats/nats.h>

#include <stdexcept>

namespace qov::testing {

namespace {

void check(natsStatus status, const std::string& what) {
    if (status != NATS_OK) throw std::runtime_error(what + ": " + natsStatus_GetText(status));
}

}  // namespace

struct RawClient::Handles {
    natsConnection* connection = nullptr;
    jsCtx* js = nullptr;
};

RawClient::RawClient(const std::string& url) : handles_(std::make_unique<Handles>()) {
    check(natsConnection_ConnectTo(&handles_->connection, url.c_str()), "cannot connect");
    check(natsConnection_JetStream(&handles_->js, handles_->connection, nullptr), "cannot use JetStream");
}

RawClient::~RawClient() {
    // The JetStream context was made from the connection, so it goes first.
    if (handles_->js != nullptr) jsCtx_Destroy(handles_->js);
    if (handles_->connection != nullptr) natsConnection_Destroy(handles_->connection);
}

void RawClient::publish(const std::string& subject, const std::map<std::string, std::string>& headers,
                        const std::string& body) {
    natsMsg* message = nullptr;
    check(natsMsg_Create(&message, subject.c_str(), nullptr, body.data(), static_cast<int>(body.size())),
          "cannot make a message");
    for (const auto& [name, value] : headers) check(natsMsgHeader_Set(message, name.c_str(), value.c_str()), name);
    jsPubAck* ack = nullptr;
    // The status is kept rather than checked here, so that the acknowledgement and the message are
    // freed before a failure throws.
    const natsStatus published = js_PublishMsg(&ack, handles_->js, message, nullptr, nullptr);
    if (ack != nullptr) jsPubAck_Destroy(ack);
    natsMsg_Destroy(message);
    check(published, "cannot publish");
}

void RawClient::put(const std::string& bucket, const std::string& key, const std::string& value) {
    kvStore* store = nullptr;
    check(js_KeyValue(&store, handles_->js, bucket.c_str()), "no bucket " + bucket);
    const natsStatus put = kvStore_PutString(nullptr, store, key.c_str(), value.c_str());
    kvStore_Destroy(store);
    check(put, "cannot put " + key);
}

std::uint64_t RawClient::unsettled(const std::string& machine) {
    jsConsumerInfo* info = nullptr;
    check(js_GetConsumerInfo(&info, handles_->js, "OWLS", ("owl-" + machine).c_str(), nullptr, nullptr),
          "no consumer for " + machine);
    // With 3 messages not yet delivered and 2 awaiting acknowledgement, this gives 5.
    const auto count = info->NumPending + static_cast<std::uint64_t>(info->NumAckPending);
    jsConsumerInfo_Destroy(info);
    return count;
}

std::string hex(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, so that byte 0xFF shifts to 15 and not to a negative index; it becomes "ff".
    for (const unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

}  // namespace qov::testing
