#pragma once

// A write transaction on one connection: every write of the stores that
// takes more than one statement runs inside one.

#include "common/sqlite_connection.h"
#include "platform/error.h"

namespace qov {

// The database's write lock from begin() until commit(); undone (rolled back)
// when it ends without a commit, a failed commit included. BEGIN IMMEDIATE
// takes the lock at once, through the connection's busy wait, so no statement
// inside has to upgrade a read lock to a write lock, which SQLite refuses
// without waiting when another writer came first (waiting there could
// deadlock the two).
class Transaction {
public:
    static Result<Transaction> begin(SqliteConnection& connection);

    Transaction(Transaction&& other) noexcept;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    Result<void> commit();

private:
    explicit Transaction(SqliteConnection& connection) : connection_(&connection) {}

    SqliteConnection* connection_;  // null once committed
};

}  // namespace qov
