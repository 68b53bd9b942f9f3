/*
 * Helpers for talking to PostgreSQL through libpq with parameters and results in binary form.
 * Params packs up to nine values as big-endian bytes, with the value pointers, lengths and format
 * codes that libpq's parameterised calls take. IntAt and TextAt read values back out of a
 * PGresult, and Result frees that PGresult with PQclear. Drain empties a connection of its pending
 * results after an asynchronous send. Utf8 turns any bytes into text PostgreSQL accepts, and
 * Secrets collects every spelling of the password that a connection URL carries.
 */
#pragma once

// Binary parameters and results of libpq, and the texts around them.

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkar::server::pg {

// Transaction-scoped advisory locks. The schema's: taken by every process
// that creates the tables or fills them once, so that two starting at once
// do not both do it. The store's: see PostgresArchive::TryStore.
inline constexpr long long SchemaLock = 130177982751090;  // "velkar"
// pg_advisory_xact_lock blocks until the key is free and holds it until the transaction ends; its
// key differs from SchemaLock, so the two locks never wait on each other.
inline constexpr const char* StoreLock = "SELECT pg_advisory_xact_lock(130177982751091)";

struct Clear {
    // A PGresult must be released with PQclear, not delete, so Result needs this deleter.
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, Clear>;

// Discards the results still to come of the statement sent last.
inline void Drain(PGconn* db)
{
    // libpq hands out results until it returns null, and the connection takes no new command until
    // all of them are read.
    while (PGresult* rest = PQgetResult(db)) {
        PQclear(rest);
    }
}

// Parameters in binary form, alive until the statement is sent.
class Params {
public:
    void Bytes(const void* data, std::size_t size) { Add(std::string(static_cast<const char*>(data), size)); }
    void Int(std::int64_t value)
    {
        // Eight bytes, most significant first, which is the binary int8 form: 1 becomes seven zero
        // bytes followed by 0x01.
        std::string bytes(8, '\0');
        for (int i = 0; i < 8; ++i) {
            bytes[i] = static_cast<char>(static_cast<std::uint64_t>(value) >> (56 - 8 * i));
        }
        Add(std::move(bytes));
    }
    void Real(const std::optional<double>& value)
    {
        if (!value) {
            // An empty slot keeps the indexes aligned; its value pointer is then nulled, and libpq
            // sends a null pointer as SQL NULL.
            Add({});
            values_[count_ - 1] = nullptr;
            return;
        }
        std::int64_t bits = 0;
        // The double's bit pattern goes out as eight big-endian bytes, which is the binary float8
        // form.
        std::memcpy(&bits, &*value, sizeof bits);
        Int(bits);
    }
    int Count() const { return count_; }
    const char* const* Values() const { return values_.data(); }
    const int* Lengths() const { return lengths_.data(); }
    const int* Formats() const { return formats_.data(); }

private:
    void Add(std::string bytes)
    {
        // storage_ owns each value and values_ points into it; array slots never move, so earlier
        // pointers stay valid while this object lives. Format 1 marks every parameter as binary.
        storage_[count_] = std::move(bytes);
        values_[count_] = storage_[count_].data();
        lengths_[count_] = static_cast<int>(storage_[count_].size());
        formats_[count_] = 1;
        ++count_;
    }
    static constexpr int Most = 9;
    int count_ = 0;
    std::array<std::string, Most> storage_;
    std::array<const char*, Most> values_{};
    std::array<int, Most> lengths_{}, formats_{};
};

inline std::int64_t IntAt(const PGresult* result, int row, int column)
{
    // Expects an eight-byte binary integer column and folds its bytes most significant first, the
    // reverse of Params::Int.
    const auto* bytes = reinterpret_cast<const unsigned char*>(PQgetvalue(result, row, column));
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value = (value << 8) | bytes[i];
    }
    return static_cast<std::int64_t>(value);
}

inline std::string TextAt(const PGresult* result, int row, int column)
{
    // Uses the value's stored length instead of searching for a NUL.
    return std::string(PQgetvalue(result, row, column), PQgetlength(result, row, column));
}

// Text the database takes: bytes that are not UTF-8 (and NUL) become U+FFFD.
inline std::string Utf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        // The lead byte sets the length: 0x01–0x7F gives one, 0xC2–0xDF two, 0xE0–0xEF three and
        // 0xF0–0xF4 four. NUL, lone continuation bytes, 0xC0, 0xC1 and 0xF5 and above get 0 and
        // are replaced.
        std::size_t length = c >= 0x01 && c < 0x80 ? 1 : c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3
                                                     : c >= 0xF0 && c < 0xF5 ? 4 : 0;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = i + k < n ? s[i + k] : 0;
            // After 0xE0, 0xED, 0xF0 and 0xF4 the second byte's range is narrowed, which refuses
            // overlong forms, surrogates and code points above U+10FFFF; every later byte needs
            // 0x80–0xBF. A sequence cut off by the end of the text reads as 0 and fails.
            const unsigned char low = k > 1 ? 0x80 : c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
            const unsigned char high = k > 1 ? 0xBF : c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
            if (next < low || next > high) {
                length = 0;
                break;
            }
        }
        if (length == 0) {
            // Only the lead byte is consumed, so the bytes after it are judged again: a trailing
            // E2 82 becomes two replacement characters.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

// The password of a URL, as written and as libpq decodes it.
inline std::vector<std::string> Secrets(const std::string& url)
{
    // Three sources are gathered: libpq's own parse, the user:password part of the authority, and
    // each password= field as written. Together they find both the percent-encoded and the decoded
    // spelling.
    std::vector<std::string> secrets;
    char* error = nullptr;
    if (PQconninfoOption* options = PQconninfoParse(url.c_str(), &error)) {
        for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
            if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr && *o->val != '\0') {
                secrets.emplace_back(o->val);
            }
        }
        PQconninfoFree(options);
    }
    PQfreemem(error);
    const std::size_t scheme = url.find("://");
    if (scheme != std::string::npos) {
        const std::size_t start = scheme + 3;
        const std::size_t end = std::min(url.find_first_of("/?", start), url.size());
        const std::size_t at = url.rfind('@', end);
        const std::size_t colon = url.find(':', start);
        if (at != std::string::npos && at >= start && colon < at) {
            secrets.push_back(url.substr(colon + 1, at - colon - 1));
        }
    }
    for (std::size_t at = url.find("password="); at != std::string::npos; at = url.find("password=", at + 1)) {
        const std::size_t from = at + 9;
        // The value runs to the next '&', or to the end of the URL when there is none.
        secrets.push_back(url.substr(from, url.find('&', from) - from));
    }
    // Empty matches, such as a password= with no value, are dropped.
    std::erase_if(secrets, [](const std::string& s) { return s.empty(); });
    return secrets;
}

}  // namespace velkar::server::pg
