#pragma once

// Judging the server URL given to the bridge before anything is sent to it.

#include "platform/error.h"

#include <string>
#include <string_view>

namespace qov {

struct ServerAccess {
    bool credentials = false;  // --creds, --user/--password, --token, or user:password@ in the URL
    bool tls = false;          // --tls-ca, or a tls:// URL
    bool insecure = false;     // --insecure
};

// Every server of the comma-separated list must be on this machine's
// loopback, or be reached with credentials or TLS, unless `insecure`: a bridge
// would otherwise hand every message to whoever shares the network. The error
// says which server and how to proceed.
Result<void> check_server_access(std::string_view servers, const ServerAccess& access);

// Whether the host of one server URL ("nats://127.0.0.1:4222", "localhost",
// "[::1]:4222") is a loopback host.
bool is_loopback_server(std::string_view url);

// The server list for display, every "user:password@" taken out.
std::string without_user_info(std::string_view servers);

}  // namespace qov
