#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>

namespace velkar::server {

// The server's log lines about refusals and failures, kept few: the first
// of a kind from one address in a minute is written, the others counted
// and summed up in one line each when the minute ends. Any thread.
class QuietLog {
public:
    explicit QuietLog(std::ostream& out) : out_(out) {}

    // kind: "429", "storage", …; address: the client's ("" for none).
    void Note(const std::string& kind, const std::string& address, const std::string& detail);
    // The minute's counts; called once a minute.
    void Tick();

private:
    static constexpr std::size_t MostKeys = 1024;
    std::ostream& out_;
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::uint64_t> more_;  // after the first
};

// Text fit for one log line: control bytes shown as '?'.
std::string LogText(std::string text);

}  // namespace velkar::server
