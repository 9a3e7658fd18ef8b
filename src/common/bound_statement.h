#pragma once

// The stores' statements with their parameters: bound in order (?1, ?2, ...)
// from one list, so that a store's call names its values once and no value
// ever becomes part of the SQL text.

#include "common/sqlite_connection.h"
#include "platform/error.h"

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <variant>

namespace qov {

// One parameter: text, or a whole number.
using SqlValue = std::variant<std::string_view, std::int64_t>;

// The statement, prepared, with `values` bound to ?1, ?2, ... in order.
Result<SqliteStatement> prepare_bound(SqliteConnection& connection, std::string_view sql,
                                      std::initializer_list<SqlValue> values = {});

// Runs a statement that returns no rows; the number of rows it changed.
Result<std::int64_t> run_bound(SqliteConnection& connection, std::string_view sql,
                               std::initializer_list<SqlValue> values = {});

// The first column of the first row as a number; 0 when there is no row.
Result<std::int64_t> single_number(SqliteConnection& connection, std::string_view sql,
                                   std::initializer_list<SqlValue> values = {});

}  // namespace qov
