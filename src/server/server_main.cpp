// velkar-server: takes SiDS posts into one archive and serves the decoded records.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <regex>
#include <string>

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <boost/asio/ip/address.hpp>

#include "decode/utc_time.h"
#include "intake/tnc_address.h"
#include "server/http_server.h"

namespace {

// The description CLI11 prints at the top of --help.
const char* const About =
    "Takes SiDS posts (POST /api/telemetry/) into one archive of beacons and serves\n"
    "them decoded: /api/records.jsonl, /api/records.csv, /api/frames,\n"
    "/api/telemetry.jsonl (each with ?from=&to=), /api/stations, /healthz, /metrics.";

std::string DefaultDatabase()
{
    // XDG_DATA_HOME counts only when it is absolute; otherwise $HOME/.local/share is used, and
    // ./.local/share when HOME is unset. With HOME=/home/u and no XDG_DATA_HOME, the result is
    // /home/u/.local/share/velkar-decoder/archive.sqlite.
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

// A libpq "key=value …" string is not a path: taken as one, it would become
// a file named after its password.
bool LooksLikeKeyValues(const std::string& text)
{
    // Matches a leading key= after optional spaces, as in host=db user=x; a path that starts with
    // / or . never matches. The regex is compiled once.
    static const std::regex keyValue(R"(^\s*[A-Za-z_]+\s*=)");
    return std::regex_search(text, keyValue);
}

int UsageError(const std::string& what)
{
    // Exit status 2 marks a misused command line; the file problems below return 1.
    std::cerr << "velkar-server: " << what << "\nRun velkar-server --help for the options.\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    velkar::server::ServerOptions options;
    options.Database = DefaultDatabase();
    std::string listen, tokenFile, since;
    // Zero is only a holder: options.Norad is set only when --norad was given, so an explicit 0
    // still counts.
    std::uint32_t norad = 0;

    CLI::App app(About, "velkar-server");
    app.add_option("--listen", listen, "where to listen (127.0.0.1:8480)")->type_name("HOST:PORT");
    app.add_option("--db", options.Database,
                   "SQLite file ($XDG_DATA_HOME/velkar-decoder/archive.sqlite) or a postgresql:// URL")
        ->type_name("PATH|URL");
    app.add_option("--norad", norad, "take only posts of this satellite")->type_name("ID");
    app.add_option("--token-file", tokenFile, "posts need \"Authorization: Token <the file's first line>\"")
        ->type_name("FILE");
    app.add_flag("--private", options.Private, "reads and /metrics need the token too");
    app.add_flag("--metrics-open", options.MetricsOpen, "/metrics without the token also with --private");
    app.add_option("--rate-limit", options.RateLimit, "posts a second per address, bursts of 4N (50); 0: no limit")
        ->type_name("N")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--since", since, "refuse posts timed before this date (2000-01-01)")->type_name("YYYY-MM-DD");
    app.add_option("--max-per-address", options.MaxPerAddress, "connections at once from one address (32)")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    std::string limitsFile;
    app.add_option("--limits", limitsFile,
                   "limits in the desktop's limits.ini form: every new beacon is judged; alarms at /api/alarms, "
                   "on the dashboard and in /metrics")
        ->type_name("FILE");
    app.add_option("--trust-proxy", options.TrustProxy,
                   "a reverse proxy at this address names the client in X-Forwarded-For")
        ->type_name("ADDRESS");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        // app.exit prints the help text and returns the status for it.
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        return UsageError(error.what());
    }

    if (!listen.empty()) {
        const auto address = velkar::ParseTncAddress(listen);
        if (!address) {
            return UsageError(std::string("--listen takes ") + velkar::TncAddressForm);
        }
        // localhost is replaced by the IPv4 loopback address; any other host is kept as written.
        options.Host = address->Host == "localhost" ? "127.0.0.1" : address->Host;
        options.Port = address->Port;
    }
    if (app.count("--norad") > 0) {
        options.Norad = norad;
    }
    // rfind(prefix, 0) == 0 is a prefix test, since it searches only at position 0.
    const bool url = options.Database.rfind("postgresql://", 0) == 0 || options.Database.rfind("postgres://", 0) == 0;
    // Only non-URLs are checked, so a URL with key=value in its query is still accepted.
    if (!url && LooksLikeKeyValues(options.Database)) {
        return UsageError("--db takes a file path or a postgresql:// URL, not a key=value connection string");
    }
    if (!since.empty()) {
        // The date is read as midnight UTC, and the length check admits only the exact
        // ten-character YYYY-MM-DD form.
        const velkar::ParsedTime time = velkar::ParseReceptionTime(since + "T00:00:00Z");
        if (since.size() != 10 || !time.Ok) {
            return UsageError("--since takes a date, YYYY-MM-DD");
        }
        options.SinceMs = time.Milliseconds;
    }
    if (!options.TrustProxy.empty()) {
        boost::system::error_code error;
        const auto proxy = boost::asio::ip::make_address(options.TrustProxy, error);
        if (error) {
            return UsageError("--trust-proxy takes an IP address");
        }
        // The address is stored in the library's canonical text, so different spellings of one
        // address become one string.
        options.TrustProxy = proxy.to_string();
    }
    if (!tokenFile.empty()) {
        std::ifstream in(tokenFile);
        // Only the first line is the token. Trailing carriage returns and spaces are cut, so a
        // file saved with CRLF line endings still works.
        std::getline(in, options.Token);
        while (!options.Token.empty() && (options.Token.back() == '\r' || options.Token.back() == ' ')) {
            options.Token.pop_back();
        }
        // A missing file fails the read and leaves the token empty. A file whose first line is
        // blank or all spaces passes this test and is caught by the next one.
        if (!in && options.Token.empty()) {
            std::cerr << "velkar-server: " << tokenFile << " could not be read\n";
            return 1;
        }
        if (options.Token.empty()) {
            std::cerr << "velkar-server: " << tokenFile << " holds no token\n";
            return 1;
        }
        struct stat info {};
        // Any group or other permission bit draws only a warning, and the server still starts; a
        // failed stat is passed over.
        if (::stat(tokenFile.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
            std::cerr << "velkar-server: warning: " << tokenFile << " can be read by others (chmod 600 it)\n";
        }
    }
    // With no token, --private would leave nothing for reads to be checked against, so the
    // combination is refused.
    if (options.Private && options.Token.empty()) {
        return UsageError("--private needs --token-file");
    }
    if (!limitsFile.empty()) {
        std::ifstream in(limitsFile, std::ios::binary);
        std::ostringstream text;
        // An empty file is not streamed, because inserting a buffer that yields no characters sets
        // failbit on text. A file that is missing or fails mid-read is reported below.
        if (in.is_open() && in.peek() != std::ifstream::traits_type::eof()) {
            text << in.rdbuf();
        }
        if (!in.is_open() || in.bad()) {
            std::cerr << "velkar-server: " << limitsFile << " could not be read\n";
            return 1;
        }
        velkar::Limits limits;
        // Problems in the limits text are printed as warnings and do not stop the server; the
        // limits that were read are kept.
        velkar::ReadLimitsText(text.str(), limitsFile, limits);
        if (!limits.Warnings.empty()) {
            std::cerr << "velkar-server: " << velkar::LimitWarningText(limits.Warnings) << "\n";
        }
        options.AlarmLimits = std::move(limits);
    }
    // Serve's result becomes the process exit status.
    return velkar::server::Serve(options);
}
