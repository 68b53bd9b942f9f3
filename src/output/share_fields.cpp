/*
 * Turns a record into a ShareBeacon, which holds the frame without its first byte and the
 * reception time in ms, and turns a beacon into the ordered name/value fields of a SIDS
 * submission. Also reads the host out of a URL and tells whether the URL carries user info.
 */
#include <algorithm>
#include <cctype>

#include "decode/utc_time.h"
#include "output/record_lines.h"
#include "output/share_outbox.h"

namespace velkar {

ShareBeacon ShareBeaconOf(const TlmRecord& record)
{
    ShareBeacon beacon;
    beacon.ReceptionMs = record.ReceptionMs;
    // beacon.Frame must have room for every frame byte after the first.
    std::copy(record.Frame.begin() + 1, record.Frame.end(), beacon.Frame.begin());
    return beacon;
}

SidsFields SidsFieldsOf(const ShareBeacon& beacon, const ShareStation& station)
{
    std::string hex;
    AppendHex(hex, beacon.Frame.data(), beacon.Frame.size());
    SidsFields fields;
    // noradID, locator, latitude and longitude are added only when set, while source, timestamp
    // and frame are always sent.
    if (!station.Norad.empty()) {
        fields.emplace_back("noradID", station.Norad);
    }
    fields.emplace_back("source", station.Callsign);
    fields.emplace_back("timestamp", IsoUtc(beacon.ReceptionMs, true));
    fields.emplace_back("frame", hex);
    for (const auto& [name, value] : {std::pair{"locator", &station.Locator}, std::pair{"latitude", &station.Latitude},
                                      std::pair{"longitude", &station.Longitude}}) {
        if (!value->empty()) {
            fields.emplace_back(name, *value);
        }
    }
    return fields;
}

SidsFields SidsFieldsOf(const TlmRecord& record, const ShareStation& station)
{
    return SidsFieldsOf(ShareBeaconOf(record), station);
}

std::string UrlHost(const std::string& url)
{
    std::size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    // When no '/', '?' or '#' follows, the length wraps to a huge value and substr takes the rest
    // of the string.
    std::string authority = url.substr(start, url.find_first_of("/?#", start) - start);
    // Everything up to the last '@' is user info and is dropped.
    authority = authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
    std::string host = authority[0] == '[' ? authority.substr(0, authority.find(']') + 1)
                                           : authority.substr(0, authority.find(':'));
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return host;
}

bool UrlHasUserInfo(const std::string& url)
{
    const std::size_t start = url.find("://");
    if (start == std::string::npos) {
        return false;
    }
    const std::size_t end = url.find_first_of("/?#", start + 3);
    // Only the part between "://" and the first '/', '?' or '#' is searched, so an '@' in the path
    // does not count.
    return url.substr(start + 3, end == std::string::npos ? std::string::npos : end - start - 3).find('@') !=
           std::string::npos;
}

}  // namespace velkar
