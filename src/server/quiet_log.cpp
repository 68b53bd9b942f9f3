/*
 * Keeps log lines few, per kind and client address. Note writes the first occurrence of each pair
 * and counts the later ones in more_. Tick prints those counts and empties the map, so the next
 * minute's first occurrence is written again. Both methods hold the same mutex.
 */
#include "server/quiet_log.h"

namespace velkar::server {

std::string LogText(std::string text)
{
    if (text.size() > 200) {
        text.resize(200);
        text += "…";
    }
    for (char& c : text) {
        // Control bytes and DEL, newlines included, become '?', so one detail always stays on one
        // log line.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    return text;
}

void QuietLog::Note(const std::string& kind, const std::string& address, const std::string& detail)
{
    std::lock_guard lock(mutex_);
    auto key = std::make_pair(kind, address);
    if (const auto found = more_.find(key); found != more_.end()) {
        ++found->second;
        return;
    }
    if (more_.size() >= MostKeys) {
        // Past 1024 keys, a new address is folded into one shared key per kind, so the map stops
        // growing with the number of addresses.
        key.second = "other addresses";
        if (const auto found = more_.find(key); found != more_.end()) {
            ++found->second;
            return;
        }
    }
    more_.emplace(key, 0);
    out_ << "velkar-server: " << kind << (key.second.empty() ? "" : " from " + key.second) << ": "
         << LogText(detail) << "\n"
         << std::flush;
}

void QuietLog::Tick()
{
    std::lock_guard lock(mutex_);
    for (const auto& [key, count] : more_) {
        if (count > 0) {
            out_ << "velkar-server: " << count << " more " << key.first
                 << (key.second.empty() ? "" : " from " + key.second) << " in the last minute\n";
        }
    }
    out_ << std::flush;
    more_.clear();
}

}  // namespace velkar::server
