#include "output/share_outbox.h"

#include <cstring>
#include <fstream>
#include <functional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "decode/utc_time.h"
#include "output/record_lines.h"
#include "platform/platform.h"

namespace velkar {

namespace {

using Json = nlohmann::json;

std::string ErrorText(int error)
{
    return std::generic_category().message(error);
}

}  // namespace

SidsFields SidsFieldsOf(const TlmRecord& record, const ShareStation& station)
{
    std::string hex;
    AppendHex(hex, record.Frame.data() + 1, record.Frame.size() - 1);
    SidsFields fields;
    if (!station.Norad.empty()) {
        fields.emplace_back("noradID", station.Norad);
    }
    fields.emplace_back("source", station.Callsign);
    fields.emplace_back("timestamp", IsoUtc(record.ReceptionMs, true));
    fields.emplace_back("frame", hex);
    for (const auto& [name, value] : {std::pair{"locator", &station.Locator}, std::pair{"latitude", &station.Latitude},
                                      std::pair{"longitude", &station.Longitude}}) {
        if (!value->empty()) {
            fields.emplace_back(name, *value);
        }
    }
    return fields;
}

std::filesystem::path OutboxFile(const std::filesystem::path& folder, const std::string& url)
{
    std::string name;
    const std::size_t scheme = url.find("://");
    for (const char c : url.substr(scheme == std::string::npos ? 0 : scheme + 3)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-';
        if (name.size() < 48) {
            name += plain ? c : '_';
        }
    }
    // FNV-1a: the same name for the same URL on every system.
    std::uint64_t hash = 1469598103934665603ull;
    for (const char c : url) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    char tail[24];
    std::snprintf(tail, sizeof tail, "-%016llx.jsonl", static_cast<unsigned long long>(hash));
    return folder / std::filesystem::u8path(name + tail);
}

Outbox::Outbox(std::filesystem::path file) : file_(std::move(file))
{
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    std::ifstream in(file_, std::ios::binary);
    std::string line;
    bool cut = false;
    while (std::getline(in, line)) {
        if (in.eof()) {
            cut = true;  // no line end: written in part when a program died
            break;
        }
        const Json entry = Json::parse(line, nullptr, false);
        if (!entry.is_object()) {
            continue;
        }
        if (entry.contains("add") && entry["add"].is_number_unsigned() && entry.contains("fields") &&
            entry["fields"].is_array()) {
            const std::uint64_t id = entry["add"].get<std::uint64_t>();
            SidsFields fields;
            for (const Json& field : entry["fields"]) {
                if (field.is_array() && field.size() == 2 && field[0].is_string() && field[1].is_string()) {
                    fields.emplace_back(field[0].get<std::string>(), field[1].get<std::string>());
                }
            }
            waiting_[id] = std::move(fields);
            next_ = std::max(next_, id + 1);
        } else {
            for (const char* how : {"sent", "dropped"}) {
                if (entry.contains(how) && entry[how].is_number_unsigned()) {
                    waiting_.erase(entry[how].get<std::uint64_t>());
                    ++marks_;
                }
            }
        }
    }
    in.close();
    if (marks_ > 0 || cut) {
        Rewrite();
    }
}

bool Outbox::Rewrite()
{
    std::string text;
    for (const auto& [id, fields] : waiting_) {
        text += Json{{"add", id}, {"fields", fields}}.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    }
    std::filesystem::path temporary = file_;
    temporary += ".new";
    platform::SystemFile out;
    int error = out.Open(temporary, platform::Opening::New, 0600);
    if (error == EEXIST) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);  // left by a program that died
        error = out.Open(temporary, platform::Opening::New, 0600);
    }
    if (error == 0) {
        error = out.WriteAll(text);
    }
    if (error == 0) {
        error = out.Sync();
    }
    const int closed = out.Close();
    if (error == 0 && closed == 0) {
        error = platform::MoveOver(temporary, file_);
    }
    if (error != 0 || closed != 0) {
        error_ = file_.string() + ": " + ErrorText(error != 0 ? error : closed);
        return false;
    }
    marks_ = 0;
    return true;
}

bool Outbox::Append(const std::string& lines, bool sync)
{
    platform::SystemFile out;
    int error = out.Open(file_, platform::Opening::Append, 0600);
    const std::int64_t before = error == 0 ? out.Size() : -1;
    if (error == 0) {
        error = out.WriteAll(lines);
    }
    if (error == 0 && sync) {
        error = out.Sync();
    }
    if (error != 0 && before >= 0) {
        out.Truncate(before);  // no part of a line for the next to run into
    }
    const int closed = out.Close();
    if (error != 0 || closed != 0) {
        error_ = file_.string() + ": " + ErrorText(error != 0 ? error : closed);
        return false;
    }
    error_.clear();
    return true;
}

bool Outbox::Add(const std::vector<SidsFields>& beacons)
{
    std::string lines;
    std::uint64_t id = next_;
    for (const SidsFields& fields : beacons) {
        lines += Json{{"add", id++}, {"fields", fields}}.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    }
    if (lines.empty()) {
        return true;
    }
    if (!Append(lines, true)) {
        return false;
    }
    for (const SidsFields& fields : beacons) {
        waiting_[next_++] = fields;
    }
    return true;
}

bool Outbox::Mark(std::uint64_t id, const char* how)
{
    if (waiting_.erase(id) == 0) {
        return true;
    }
    ++marks_;
    // Emptied: the file starts again; otherwise a mark a line.
    if (waiting_.empty()) {
        return Rewrite();
    }
    return Append(Json{{how, id}}.dump() + "\n", false);
}

}  // namespace velkar
