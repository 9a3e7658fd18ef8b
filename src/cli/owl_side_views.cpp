#include "cli/owl_side_views.h"

#include <chrono>
#include <cstdio>
#include <string_view>

namespace qov::cli {

namespace {

constexpr std::string_view green = "\x1b[32m";
constexpr std::string_view yellow = "\x1b[33m";
constexpr std::string_view red = "\x1b[31m";
constexpr std::string_view bold = "\x1b[1m";
constexpr std::string_view reset = "\x1b[0m";

std::string paint(std::string_view text, std::string_view colour, Style style) {
    if (!style.colour) return std::string(text);
    return std::string(colour) + std::string(text) + std::string(reset);
}

// "2026-01-31 12:00:00 UTC" for a time in seconds since the Unix epoch.
std::string utc_time(std::int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds time{std::chrono::seconds{seconds}};
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld UTC", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long long>(clock.hours().count()), static_cast<long long>(clock.minutes().count()),
                  static_cast<long long>(clock.seconds().count()));
    return text;
}

// Every line of a body indented, so that a body cannot pass for a heading.
std::string indented(std::string_view body) {
    std::string text = "  ";
    for (const char c : body) {
        text += c;
        if (c == '\n') text += "  ";
    }
    return text + "\n";
}

std::string id_list(const std::vector<std::int64_t>& ids) {
    std::string text;
    for (std::size_t i = 0; i < ids.size(); ++i) text += (i == 0 ? "" : ", ") + std::to_string(ids[i]);
    return text;
}

}  // namespace

std::string render(const InboxOutcome& outcome, Style style) {
    if (outcome.messages.empty()) return "no messages for " + outcome.owl_id + "\n";
    std::string text;
    for (const auto& message : outcome.messages) {
        const std::string sender = message.from.empty() ? "(no sender)" : message.from;
        text += paint("#" + std::to_string(message.id), bold, style) + " from " + sender + ", " +
                utc_time(message.created_at) + "\n" + indented(message.body);
    }
    return text;
}

std::string render(const AckOutcome& outcome, Style style) {
    if (outcome.acked.empty() && outcome.already.empty()) return "nothing to acknowledge for " + outcome.owl_id + "\n";
    std::string text;
    if (!outcome.acked.empty()) text += paint("acknowledged", green, style) + " " + id_list(outcome.acked) + "\n";
    if (!outcome.already.empty()) text += "already taken " + id_list(outcome.already) + "\n";
    return text;
}

std::string render(const RingOutcome& outcome, Style style) {
    switch (outcome.status) {
        case RingStatus::SentAndReplied:
            if (!outcome.reply) return paint("no reply", yellow, style) + " from " + outcome.target + " in time\n";
            return paint("reply", green, style) + " from " + outcome.target + ":\n" + indented(*outcome.reply);
        case RingStatus::Queued:
            return paint("queued", yellow, style) + " for " + outcome.target + " (offline; no reply to wait for)\n";
        case RingStatus::NoPerch: return paint("no perch", red, style) + " for " + outcome.target + ": nothing sent\n";
        case RingStatus::EmptyMessage: return paint("empty message", red, style) + ": nothing sent\n";
    }
    return {};
}

std::string render(const WhoamiOutcome& outcome, Style style) {
    return outcome.owl_id + " " + (outcome.is_live ? paint("(live)", green, style) : std::string("(not live)")) + "\n";
}

}  // namespace qov::cli
