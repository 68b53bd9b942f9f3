/*
 * Thin wrappers over the SQLite C API. Check turns any result code other than OK, DONE or ROW into
 * a std::runtime_error carrying the connection's message. Statement prepares one SQL text once; a
 * use is chained Bind calls, Step until it returns false, then Done to reset it for the next use.
 * Rows are read between Steps through Int, Real, Text and Blob.
 */
#pragma once

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace velkar::server::sqlite {

inline void Check(sqlite3* db, int code, const char* what)
{
    // DONE and ROW count as success so that Step can pass its code straight through.
    if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) {
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
    }
}

// One prepared statement, reset after each use.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db)
    {
        // A length of -1 reads the SQL up to its terminating NUL; a failed prepare throws with the
        // SQL text as the message.
        Check(db, sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr), sql);
    }
    // Finalizing a null statement is a no-op in SQLite.
    ~Statement() { sqlite3_finalize(statement_); }
    // A copy would finalize the same handle twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int at, std::int64_t value)
    {
        // Indices start at 1, matching ?1 in the SQL; bind results are not checked.
        sqlite3_bind_int64(statement_, at, value);
        return *this;
    }
    Statement& Bind(int at, const std::string& text)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may go away before Step.
        sqlite3_bind_text(statement_, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& Bind(int at, const std::optional<double>& value)
    {
        if (value) {
            sqlite3_bind_double(statement_, at, *value);
        } else {
            sqlite3_bind_null(statement_, at);
        }
        return *this;
    }
    Statement& Bind(int at, const std::uint8_t* bytes, std::size_t size)
    {
        sqlite3_bind_blob(statement_, at, bytes, static_cast<int>(size), SQLITE_TRANSIENT);
        return *this;
    }
    // True while there is a row.
    bool Step()
    {
        const int code = sqlite3_step(statement_);
        Check(db_, code, "step");
        return code == SQLITE_ROW;
    }
    void Done()
    {
        // clear_bindings sets every parameter back to NULL, so a value left unbound on the next
        // use does not carry over.
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    std::int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }
    double Real(int column) const
    {
        // A NULL becomes NaN rather than the 0.0 that column_double would give, so a missing value
        // stays apart from a real zero.
        return sqlite3_column_type(statement_, column) == SQLITE_NULL ? std::nan("")
                                                                      : sqlite3_column_double(statement_, column);
    }
    std::string Text(int column) const
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        // The length comes from column_bytes, so embedded NULs are kept.
        return text == nullptr ? std::string() : std::string(text, sqlite3_column_bytes(statement_, column));
    }
    const std::uint8_t* Blob(int column, int& size) const
    {
        // The pointer is valid only until the next Step or Done.
        size = sqlite3_column_bytes(statement_, column);
        return static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    }

private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

}  // namespace velkar::server::sqlite
