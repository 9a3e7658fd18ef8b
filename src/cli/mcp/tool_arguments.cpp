#include "cli/mcp/tool_arguments.h"

#include "cli/number_checks.h"

#include <algorithm>
#include <limits>

namespace qov::cli::mcp {

namespace {

// Message ids and counts are SQLite integers.
constexpr auto largest_whole_number = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

Json whole_number_schema(const Argument& argument) {
    return Json{{"type", "integer"}, {"minimum", argument.minimum}, {"maximum", largest_whole_number}};
}

Json property_schema(const Argument& argument) {
    Json schema;
    switch (argument.kind) {
        case ArgumentKind::flag: schema = Json{{"type", "boolean"}}; break;
        case ArgumentKind::text: schema = Json{{"type", "string"}}; break;
        case ArgumentKind::whole_number: schema = whole_number_schema(argument); break;
        case ArgumentKind::whole_numbers:
            schema = Json{{"type", "array"}, {"items", whole_number_schema(argument)}};
            break;
        case ArgumentKind::seconds:
            schema = Json{{"type", "number"}, {"minimum", 0}, {"maximum", argument.most_seconds}};
            break;
    }
    schema["description"] = argument.description;
    return schema;
}

// A JSON number is checked in its written form, by the same words as the
// command line's options: 2.5 is no message id, and -1 or 1e400 no wait.
std::optional<std::string> whole_number_value_problem(const Argument& argument, const Json& value) {
    if (!value.is_number()) return "must be a whole number";
    return whole_number_problem(value.dump(), argument.minimum, largest_whole_number);
}

std::optional<std::string> value_problem(const Argument& argument, const Json& value) {
    switch (argument.kind) {
        case ArgumentKind::flag:
            if (!value.is_boolean()) return "must be true or false";
            return std::nullopt;
        case ArgumentKind::text:
            if (!value.is_string()) return "must be text";
            return std::nullopt;
        case ArgumentKind::whole_number: return whole_number_value_problem(argument, value);
        case ArgumentKind::whole_numbers:
            if (!value.is_array()) return "must be a list of whole numbers";
            for (const auto& item : value) {
                if (auto problem = whole_number_value_problem(argument, item)) return problem;
            }
            return std::nullopt;
        case ArgumentKind::seconds:
            if (!value.is_number()) return "must be a number of seconds";
            return seconds_problem(value.dump(), argument.most_seconds);
    }
    return std::nullopt;
}

}  // namespace

Json input_schema(std::span<const Argument> arguments) {
    Json properties = Json::object();
    Json required = Json::array();
    for (const auto& argument : arguments) {
        properties[std::string(argument.name)] = property_schema(argument);
        if (argument.required) required.push_back(argument.name);
    }
    Json schema{{"type", "object"}, {"properties", std::move(properties)}};
    if (!required.empty()) schema["required"] = std::move(required);
    schema["additionalProperties"] = false;
    return schema;
}

std::optional<std::string> arguments_problem(std::span<const Argument> arguments, const Json& given) {
    if (!given.is_object()) return "the arguments must be an object";
    for (const auto& [name, value] : given.items()) {
        const auto row = std::ranges::find(arguments, name, &Argument::name);
        if (row == arguments.end()) return "unknown argument \"" + name + "\"";
        if (auto problem = value_problem(*row, value)) return name + ": " + *problem;
    }
    for (const auto& argument : arguments) {
        if (argument.required && !given.contains(argument.name)) {
            return "missing argument \"" + std::string(argument.name) + "\"";
        }
    }
    return std::nullopt;
}

}  // namespace qov::cli::mcp
