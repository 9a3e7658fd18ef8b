/*
 * Adapts the operations that take a Layout to plain calls: each function hands a resolver a
 * lambda, the resolver supplies the Layout, and the overload taking that Layout does the work.
 * Requests that can be settled without a home return before the resolver is reached. Errors leave
 * here as text.
 */
#include "suite_operations.h"

#include "common/layout.h"
#include "owl/send.h"

#include <utility>

namespace qov {

namespace {

template <typename T>
std::expected<T, std::string> as_text_result(Result<T> result) {
    if (!result) return std::unexpected(result.error().text());
    // The parameter is held by value, so its outcome can be moved out instead of copied.
    return std::move(*result);
}

}  // namespace

std::expected<SendOutcome, std::string> send_result(std::string_view target, std::string_view from,
                                                    std::string_view body) {
    // An engaged answer is final, outcome or error alike; only an empty one goes on to the
    // resolver.
    if (auto answer = send_answer_without_home(target, from, body)) return as_text_result(std::move(*answer));
    return as_text_result(
        with_resolved_layout([&](const Layout& layout) { return send_result(layout, target, from, body); }));
}

std::expected<ListOutcome, std::string> list_result(bool online_only, bool live_only, bool include_psyches) {
    return as_text_result(with_resolved_layout(
        [&](const Layout& layout) { return list_result(layout, online_only, live_only, include_psyches); }));
}

std::expected<StopOutcome, std::string> stop_result(std::optional<std::string_view> id, bool all) {
    if (auto refused = check_stop_request(id, all); !refused) return std::unexpected(refused.error().text());
    return as_text_result(with_resolved_layout([&](const Layout& layout) { return stop_result(layout, id, all); }));
}

std::expected<DoctorOutcome, std::string> doctor_result(bool repair) {
    return as_text_result(with_resolved_home([&](const Layout& layout) { return doctor_result(layout, repair); }));
}

}  // namespace qov
