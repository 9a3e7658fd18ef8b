#include "cli/hook/hook_identity.h"

#include "cli/caller.h"
#include "owl/session_cache.h"
#include "platform/environment.h"

#include <filesystem>

namespace qov::cli {

namespace {

// Room for a "-N" after the base within the shortest name limits.
constexpr std::size_t longest_base = 64;

Result<HookIdentity> checked(std::string id, std::string_view what, IdSource source) {
    if (auto problem = owl_id_problem(id, what)) {
        return std::unexpected(Error(ErrorKind::invalid_argument, std::move(*problem)));
    }
    return HookIdentity{std::move(id), source};
}

bool is_kept(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

}  // namespace

Result<std::optional<HookIdentity>> known_identity(const Layout& layout, const std::optional<std::string>& option,
                                                   const std::optional<std::string>& session) {
    if (option) return checked(*option, "--id", IdSource::option);
    auto owl = platform::environment_text("OWL");
    if (!owl) return std::unexpected(Error(ErrorKind::invalid_argument, "OWL is not valid UTF-8 text"));
    if (const auto& value = *owl; value && !value->empty()) return checked(*value, "OWL", IdSource::environment);
    if (!session) return std::nullopt;
    auto cached = session_owl(layout, *session);
    // A line someone else wrote may name anything; only an owl id is used.
    if (!cached || owl_id_problem(*cached, "the cached id")) return std::nullopt;
    return HookIdentity{std::move(*cached), IdSource::session_cache};
}

std::string id_from_directory(std::string_view directory) {
    std::string text(directory);
    while (text.size() > 1 && (text.ends_with('/') || text.ends_with('\\'))) text.pop_back();
    const auto slash = text.find_last_of("/\\");
    if (slash != std::string::npos) text.erase(0, slash + 1);
    std::string id;
    for (const char c : text) {
        const char kept = is_kept(c) ? c : '-';
        if (kept == '-' && (id.empty() || id.ends_with('-'))) continue;
        if (kept == '.' && id.empty()) continue;
        id += kept;
        if (id.size() == longest_base) break;
    }
    while (id.ends_with('-') || id.ends_with('.')) id.pop_back();
    return id.empty() ? std::string("owl") : id;
}

std::string numbered_id(std::string_view base, int n) {
    if (n <= 1) return std::string(base);
    return std::string(base) + "-" + std::to_string(n);
}

}  // namespace qov::cli
