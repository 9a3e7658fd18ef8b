/*
 * Sends BEGIN, COMMIT and ROLLBACK through a borrowed connection, which must outlive the
 * transaction; a non-null pointer means a rollback is still owed.
 */
#include "common/sqlite_transaction.h"

#include <utility>

namespace qov {

Result<Transaction> Transaction::begin(SqliteConnection& connection) {
    if (auto begun = connection.execute("BEGIN IMMEDIATE"); !begun) return std::unexpected(std::move(begun.error()));
    return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
    if (connection_ != nullptr) static_cast<void>(connection_->execute("ROLLBACK"));
}

Result<void> Transaction::commit() {
    auto committed = connection_->execute("COMMIT");
    // Kept on failure, so the destructor still rolls back; after success, commit must not be
    // called again.
    if (committed) connection_ = nullptr;
    return committed;
}

}  // namespace qov
