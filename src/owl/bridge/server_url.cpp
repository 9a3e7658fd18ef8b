/*
 * Decides from the text of server URLs alone whether a bridge may use them, and strips user
 * information for display. Both list functions walk the commas one URL at a time, and the access
 * check asks the small parsers whether each host is loopback or carries a user name or token.
 */
#include "owl/bridge/server_url.h"

#include <algorithm>
#include <string>

namespace qov {

namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string_view without_scheme(std::string_view url) {
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    return url;
}

std::string_view host_of(std::string_view url) {
    url = without_scheme(url);
    url = url.substr(0, url.find('/'));
    if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
    // A bracketed IPv6 host has colons of its own, so the bracket ends it: in "[::1]:4222" the ']'
    // is at 4 and three characters are taken, "::1".
    if (url.starts_with('[')) return url.substr(1, url.find(']') - 1);
    return url.substr(0, url.find(':'));
}

// A user name or a token before the '@': "nats://@host" and "nats://:@host"
// carry nothing the server could check.
bool has_user_info(std::string_view url) {
    url = without_scheme(url);
    url = url.substr(0, url.find('/'));
    const auto at = url.rfind('@');
    if (at == std::string_view::npos) return false;
    // The user part ends at the first colon or at the '@', whichever comes first: "tok@h:4222" has
    // its colon after the '@' and gives "tok".
    const auto user = url.substr(0, std::min(url.find(':'), at));
    return !trim(user).empty();
}

}  // namespace

bool is_loopback_server(std::string_view url) {
    const auto host = host_of(trim(url));
    // 127.x.y.z as a literal only: a name such as 127.example.org may lie anywhere.
    const bool ipv4_loopback = host.starts_with("127.") &&
                               std::ranges::all_of(host, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
    return host == "localhost" || host == "::1" || ipv4_loopback;
}

std::string without_user_info(std::string_view servers) {
    std::string shown;
    while (true) {
        const auto comma = servers.find(',');
        std::string_view url = servers.substr(0, comma);
        const auto scheme = url.find("://");
        const auto start = scheme == std::string_view::npos ? 0 : scheme + 3;
        const auto at = url.substr(0, url.find('/', start)).rfind('@');
        shown += at == std::string_view::npos || at < start
                     ? std::string(url)
                     : std::string(url.substr(0, start)) + std::string(url.substr(at + 1));
        if (comma == std::string_view::npos) return shown;
        shown += ',';
        servers.remove_prefix(comma + 1);
    }
}

Result<void> check_server_access(std::string_view servers, const ServerAccess& access) {
    if (trim(servers).empty()) return std::unexpected(Error(ErrorKind::invalid_argument, "no server URL given"));
    while (true) {
        const auto comma = servers.find(',');
        const auto url = trim(servers.substr(0, comma));
        // A doubled or trailing comma ends up here.
        if (url.empty()) {
            return std::unexpected(Error(ErrorKind::invalid_argument, "the server list holds an empty URL"));
        }
        const bool protected_road = access.credentials || access.tls || has_user_info(url) || url.starts_with("tls://");
        if (!is_loopback_server(url) && !protected_road && !access.insecure) {
            return std::unexpected(
                Error(ErrorKind::invalid_argument,
                      "refusing to use " + std::string(url) +
                          " without credentials or TLS: anyone on its network could read and send the owls' messages; "
                          "give --creds, --user and --password, --token or --tls-ca (or --insecure to go on anyway)"));
        }
        if (comma == std::string_view::npos) return {};
        servers.remove_prefix(comma + 1);
    }
}

}  // namespace qov
