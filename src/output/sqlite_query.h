/*
 * Wraps one SQLite prepared statement for its lifetime: the constructor prepares it, Bind and Blob
 * fill parameters numbered from 1, Step or Run executes it, and Int, Text, BlobOf and Bytes read
 * the current row's columns, numbered from 0, until the next step.
 */
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace velkar {

// One prepared statement, finalised on every path.
class Query {
public:
    Query(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
    ~Query() { sqlite3_finalize(s_); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    bool Ok() const { return s_ != nullptr; }
    Query& Bind(int i, std::int64_t v) { sqlite3_bind_int64(s_, i, v); return *this; }
    Query& Bind(int i, const std::string& v)
    {
        // SQLITE_TRANSIENT makes SQLite copy the text, so v may be a temporary.
        sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Query& Blob(int i, const void* data, int size)
    {
        // SQLITE_STATIC keeps only the pointer, so data must stay alive until the statement has
        // been stepped and reset.
        sqlite3_bind_blob(s_, i, data, size, SQLITE_STATIC);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return s_ ? sqlite3_step(s_) : SQLITE_ERROR; }
    bool Run()
    {
        const int rc = Step();
        // Reset after a single step so the same statement can run again; its bindings stay.
        sqlite3_reset(s_);
        return rc == SQLITE_DONE || rc == SQLITE_ROW;
    }
    void Reset() { sqlite3_reset(s_); }
    std::int64_t Int(int i) const { return sqlite3_column_int64(s_, i); }
    std::string Text(int i) const
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
        return text ? std::string(text, sqlite3_column_bytes(s_, i)) : std::string();
    }
    const void* BlobOf(int i) const { return sqlite3_column_blob(s_, i); }
    int Bytes(int i) const { return sqlite3_column_bytes(s_, i); }

private:
    sqlite3_stmt* s_ = nullptr;
};

}  // namespace velkar
