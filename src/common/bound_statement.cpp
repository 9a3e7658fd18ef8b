#include "common/bound_statement.h"

#include <type_traits>
#include <utility>
#include <variant>

namespace qov {

Result<SqliteStatement> prepare_bound(SqliteConnection& connection, std::string_view sql,
                                      std::initializer_list<SqlValue> values) {
    auto statement = connection.prepare(sql);
    if (!statement) return statement;
    int index = 1;
    for (const auto& value : values) {
        const int at = index++;
        const auto bound = std::visit(
            [&](const auto& part) -> Result<void> {
                if constexpr (std::is_same_v<std::decay_t<decltype(part)>, std::string_view>) {
                    return statement->bind_text(at, part);
                } else {
                    return statement->bind_int64(at, part);
                }
            },
            value);
        if (!bound) return std::unexpected(bound.error());
    }
    return statement;
}

Result<std::int64_t> run_bound(SqliteConnection& connection, std::string_view sql,
                               std::initializer_list<SqlValue> values) {
    auto statement = prepare_bound(connection, sql, values);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto stepped = statement->step(); !stepped) return std::unexpected(std::move(stepped.error()));
    return connection.changes();
}

Result<std::int64_t> single_number(SqliteConnection& connection, std::string_view sql,
                                   std::initializer_list<SqlValue> values) {
    auto statement = prepare_bound(connection, sql, values);
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    return *row ? statement->column_int64(0) : 0;
}

}  // namespace qov
