// velkar-server: takes SiDS posts into one archive and serves the decoded records.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "intake/tnc_address.h"
#include "server/http_server.h"

namespace {

const char* const Usage =
    "Usage: velkar-server [--listen HOST:PORT] [--db PATH | --db postgresql://...] [--norad ID]\n"
    "                     [--token-file FILE] [--private] [--rate-limit N] [--limits FILE]\n"
    "Takes SiDS posts (POST /api/telemetry/) into one archive of beacons and serves\n"
    "them decoded: /api/records.jsonl, /api/records.csv, /api/frames,\n"
    "/api/telemetry.jsonl (each with ?from=&to=), /api/stations, /healthz, /metrics;\n"
    "a live dashboard at / (Now, Trends, Stations, Passes, Alarms; /?kiosk for a wall).\n"
    "  --listen HOST:PORT  where to listen (127.0.0.1:8480)\n"
    "  --db PATH|URL       SQLite file ($XDG_DATA_HOME/velkar-decoder/archive.sqlite)\n"
    "                      or a PostgreSQL URL\n"
    "  --norad ID          take only posts of this satellite\n"
    "  --token-file FILE   posts need \"Authorization: Token <the file's first line>\"\n"
    "  --private           reads need the token too\n"
    "  --rate-limit N      posts a second per address, bursts of 4N (50); 0: no limit\n"
    "  --limits FILE       limits in the desktop's limits.ini form: every new beacon is\n"
    "                      judged, alarms at /api/alarms and in /metrics\n";

std::string DefaultDatabase()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (data != nullptr && *data == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home != nullptr ? home : ".") / ".local" / "share";
    }
    return (base / "velkar-decoder" / "archive.sqlite").string();
}

int UsageError(const std::string& what)
{
    std::cerr << "velkar-server: " << what << "\n" << Usage;
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    velkar::server::ServerOptions options;
    options.Database = DefaultDatabase();
    std::string tokenFile, limitsFile;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "-h" || a == "--help") {
            std::cout << Usage;
            return 0;
        }
        if (a == "--private") {
            options.Private = true;
            continue;
        }
        if (!hasValue || (a != "--listen" && a != "--db" && a != "--norad" && a != "--token-file" &&
                          a != "--rate-limit" && a != "--limits")) {
            return UsageError(hasValue ? "unknown option " + a : a + " needs a value");
        }
        const std::string value = args[++i];
        if (a == "--listen") {
            const auto address = velkar::ParseTncAddress(value);
            if (!address) {
                return UsageError(std::string("--listen takes ") + velkar::TncAddressForm);
            }
            options.Host = address->Host == "localhost" ? "127.0.0.1" : address->Host;
            options.Port = address->Port;
        } else if (a == "--db") {
            options.Database = value;
        } else if (a == "--norad") {
            char* end = nullptr;
            const unsigned long id = std::strtoul(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || id > 999999999) {
                return UsageError("--norad takes a catalogue number");
            }
            options.Norad = static_cast<std::uint32_t>(id);
        } else if (a == "--token-file") {
            tokenFile = value;
        } else if (a == "--limits") {
            limitsFile = value;
        } else {
            char* end = nullptr;
            options.RateLimit = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !(options.RateLimit >= 0)) {
                return UsageError("--rate-limit takes a number of posts a second");
            }
        }
    }
    if (!tokenFile.empty()) {
        std::ifstream in(tokenFile);
        std::getline(in, options.Token);
        while (!options.Token.empty() && (options.Token.back() == '\r' || options.Token.back() == ' ')) {
            options.Token.pop_back();
        }
        if (!in && options.Token.empty()) {
            std::cerr << "velkar-server: " << tokenFile << " could not be read\n";
            return 1;
        }
        if (options.Token.empty()) {
            std::cerr << "velkar-server: " << tokenFile << " holds no token\n";
            return 1;
        }
        struct stat info {};
        if (::stat(tokenFile.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
            std::cerr << "velkar-server: warning: " << tokenFile << " can be read by others (chmod 600 it)\n";
        }
    }
    if (!limitsFile.empty()) {
        std::ifstream in(limitsFile, std::ios::binary);
        std::ostringstream text;
        if (in.is_open() && in.peek() != std::ifstream::traits_type::eof()) {
            text << in.rdbuf();
        }
        if (!in.is_open() || in.bad()) {
            std::cerr << "velkar-server: " << limitsFile << " could not be read\n";
            return 1;
        }
        velkar::Limits limits;
        velkar::ReadLimitsText(text.str(), limitsFile, limits);
        if (!limits.Warnings.empty()) {
            std::cerr << "velkar-server: " << velkar::LimitWarningText(limits.Warnings) << "\n";
        }
        options.AlarmLimits = std::move(limits);
    }
    if (options.Private && options.Token.empty()) {
        return UsageError("--private needs --token-file");
    }
    return velkar::server::Serve(options);
}
