/*
 * Reads velkar-export's arguments into an ExportCommand through one CLI11 definition, then checks
 * them as a whole. Define registers every option together with the runs it belongs to in places_,
 * and each value option's callback fires as the option is parsed, so a bad value throws a
 * UsageError at once. Parse feeds CLI11 the arguments reversed, with two End markers behind them,
 * and turns the first error into a text. Otherwise it strips the markers from the logs, names any
 * unknown option and calls Checked. Checked picks the mode from --connect, --follow and --share,
 * rejects any option foreign to that mode and then runs that mode's own checks.
 */
#include "app/export_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>

#include "intake/tnc_address.h"

namespace velkar {

namespace {

// A usage error met while the arguments are read, said as it stands.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// CLI11 gives an option the arguments after it whatever they look like, as
// the exporter always did; two of these after the last argument (no
// argument holds a NUL) let an option whose values ran out say so itself.
const std::string End(1, '\0');

// Decimal digits only, at most `digits` of them.
bool Digits(const std::string& text, std::size_t digits, std::uint64_t& value)
{
    // Rejects empty text, anything longer than `digits` characters, and signs, spaces or other
    // non-digits. With the widths used here (9, 12 and 18), stoull below therefore always gets a
    // number that fits a 64-bit count.
    if (text.empty() || text.size() > digits || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::stoull(text);
    return true;
}

#if VELKAR_LIVE
// A count greater than 0.
bool Whole(const std::string& text, std::size_t digits, std::uint64_t& value)
{
    // Zero passes Digits but is refused here, so --count 0, --seconds 0 and --norad 0 are usage
    // errors.
    return Digits(text, digits, value) && value > 0;
}

// True only when stod consumes the whole text and the value lies within ±limit. With limit 90,
// "45.5" passes, "45.5N" fails on the unused character and "91" fails on the range. Any exception
// from stod becomes false.
bool Coordinate(const std::string& text, double limit)
{
    std::size_t used = 0;
    try {
        const double value = std::stod(text, &used);
        return used == text.size() && value >= -limit && value <= limit;
    } catch (...) {
        return false;
    }
}
#endif

// The runs an option belongs to.
enum Runs : unsigned { InLogs = 1, InLive = 2, InShare = 4 };

// Where an option may appear. Runs is a mask of the Runs values, and GoesWith names the options
// that bring its run; it is said when the option comes in a whole-log run.
struct Place {
    unsigned Runs = 0;
    const char* GoesWith = nullptr;  // said where it comes without its run
};

// The one definition of the options: each checks its values as it is read.
class CommandLine {
public:
    explicit CommandLine(ExportCommand& command);
    std::string Parse(const std::vector<std::string>& args);

private:
    using Take = std::function<void(const std::vector<std::string>&)>;
    CLI::Option* Value(const std::string& name, const std::string& needs, unsigned runs, Take take, int count = 1);
    CLI::Option* Flag(const std::string& names, bool& flag, unsigned runs, const char* goesWith = nullptr);
#if !VELKAR_LIVE
    void WithoutQtNetwork(const std::string& name);
#endif
    void Define();
    std::string FirstUnknown() const;
    std::string Checked();
    std::string CheckedLogs();
    std::string CheckedLive();

    // Filled in place by the option callbacks and bindings. The Take lambdas hold references into
    // it, so it must outlive app_'s parse.
    ExportCommand& command_;
    CLI::App app_{"", "velkar-export"};
    // Each defined option's Place, keyed by CLI11's option pointer. Checked looks options up here
    // in parse order, and an option never entered reads as Place{} with no runs.
    std::map<const CLI::Option*, Place> places_;
    // Kept so that Checked can tell the positional logs and the mode-selecting options from the
    // rest.
    CLI::Option* logs_ = nullptr;
    CLI::Option* connect_ = nullptr;
    CLI::Option* follow_ = nullptr;
    CLI::Option* share_ = nullptr;
};

CommandLine::CommandLine(ExportCommand& command) : command_(command)
{
    app_.set_help_flag();  // -h and --help are ours: the usage on standard output
    app_.allow_extras();   // unknown options are named by the checks
    app_.allow_windows_style_options(false);  // on Windows too, /path is a log, not an option
    Define();
}

// Adds an option taking `count` values per occurrence. Its callback first rejects any End marker
// among the values, so a bare --csv at the tail reports "option --csv needs a file name" before
// `take` sees a marker. The option is entered with its runs and no GoesWith; callers may set
// GoesWith through places_.
CLI::Option* CommandLine::Value(const std::string& name, const std::string& needs, unsigned runs, Take take,
                                int count)
{
    CLI::Option* option = app_.add_option(name, [name, needs, take](const CLI::results_t& values) {
        if (std::find(values.begin(), values.end(), End) != values.end()) {
            throw UsageError("option " + name + " needs " + needs);
        }
        take(values);
        return true;
    });
    // trigger_on_parse runs the callback as each occurrence is read, not after the whole parse, so
    // the first bad value stops parsing at its own place.
    option->type_size(count)->trigger_on_parse();
    places_[option] = {runs};
    return option;
}

// Binds a presence flag straight to a bool. Flags take no values, so they need no End check.
CLI::Option* CommandLine::Flag(const std::string& names, bool& flag, unsigned runs, const char* goesWith)
{
    CLI::Option* option = app_.add_flag(names, flag);
    places_[option] = {runs, goesWith};
    return option;
}

#if !VELKAR_LIVE
// Keeps the live and sharing option names known in a build without the network, so each gives its
// own reason instead of "unknown option". The callback throws as soon as the option is parsed.
void CommandLine::WithoutQtNetwork(const std::string& name)
{
    app_.add_option(name, [name](const CLI::results_t&) -> bool {
            throw UsageError("option " + name + " needs Qt Network, which this build is made without");
        })
        ->trigger_on_parse();
}
#endif

void CommandLine::Define()
{
    ExportOptions& o = command_.Options;
    // A Take factory that stores the first value into the given string. Its references point into
    // command_.
    const auto path = [](std::string& into) { return [&into](const std::vector<std::string>& v) { into = v[0]; }; };
    for (auto [name, into] : {std::pair{"--jsonl", &o.JsonlPath}, std::pair{"--frames", &o.FramesPath}}) {
        Value(name, "a file name", InLogs | InLive, path(*into));
    }
    for (auto [name, into] : {std::pair{"--csv", &o.CsvPath}, std::pair{"--analysis-csv", &o.AnalysisCsvPath}}) {
        Value(name, "a file name", InLogs, path(*into));
    }
    // Takes two values. The record number has at most nine digits (999,999,999), so it fits a long
    // on any platform; the file name is stored unchecked.
    Value("--tlm", "a record number and a file name", InLogs, [&o](const std::vector<std::string>& v) {
        std::uint64_t number = 0;
        if (!Digits(v[0], 9, number)) {
            throw UsageError("option --tlm needs a record number, not " + v[0]);
        }
        o.TlmRecord = static_cast<long>(number);
        o.TlmPath = v[1];
    }, 2);
    Flag("-h,--help", o.Help, InLogs);
    Flag("--merge", o.Merge, InLogs);
    Flag("--stats", o.Stats, InLogs);
    Flag("--all", o.All, InLogs);
    // Throws as soon as --token is read, whatever follows it, so a token can only come in through
    // --token-file.
    app_.add_option("--token", [](const CLI::results_t&) -> bool {
            throw UsageError("a token is not given on the command line, where others can see it; use --token-file");
        })
        ->trigger_on_parse();
    // The positional logs bind directly to Options.Logs, so they also collect any End markers left
    // over; Parse strips those afterwards.
    logs_ = app_.add_option("logs", o.Logs);
    places_[logs_] = {InLogs | InShare};
#if VELKAR_LIVE
    LiveOptions& live = command_.Live;
    ShareArgs& share = command_.Share;
    for (auto [name, into] : {std::pair{"--server", &o.ServerUrl}, std::pair{"--from", &o.From},
                              std::pair{"--to", &o.To}}) {
        // An explicitly empty value, as in --from "", is refused here. End markers are already
        // caught in Value.
        Value(name, "a value", InLogs, [name, into](const std::vector<std::string>& v) {
            if (v[0].empty()) {
                throw UsageError(std::string("option ") + name + " needs a value");
            }
            *into = v[0];
        });
    }
    Value("--token-file", "a value", InLogs | InLive | InShare, [&](const std::vector<std::string>& v) {
        if (v[0].empty()) {
            throw UsageError("option --token-file needs a value");
        }
        // One file serves both the server download of a whole-log run and the sharing targets.
        o.TokenFile = share.TokenFile = v[0];
    });
    connect_ = Value("--connect", "a value", InLive, [&live](const std::vector<std::string>& v) {
        const auto address = ParseTncAddress(v[0]);
        if (!address) {
            throw UsageError(std::string("option --connect needs ") + TncAddressForm + ", not " + v[0]);
        }
        // A nonzero Port is what CheckedLive later treats as --connect having been given.
        live.Host = address->Host;
        live.Port = address->Port;
    });
    follow_ = Value("--follow", "a value", InLive, path(live.FollowPath));
    places_[Value("--record", "a value", InLive, path(live.RecordPath))].GoesWith = "--connect";
    places_[Value("--count", "a value", InLive, [&live](const std::vector<std::string>& v) {
        if (!Whole(v[0], 18, live.Count)) {
            throw UsageError("option --count needs a number of beacons, not " + v[0]);
        }
    })].GoesWith = "--connect or --follow";
    places_[Value("--seconds", "a value", InLive | InShare, [&live](const std::vector<std::string>& v) {
        // At most one year: 24 × 3600 × 365 = 31,536,000 seconds. The 18-digit limit keeps the
        // conversion inside a 64-bit count before this bound is applied.
        if (!Whole(v[0], 18, live.Seconds) || live.Seconds > 24u * 3600u * 365u) {
            throw UsageError("option --seconds needs a number of seconds, not " + v[0]);
        }
    })].GoesWith = "--connect, --follow or --share";
    // Appends on each call, so Urls keeps every URL given, in order.
    share_ = Value("--share", "a value", InLive | InShare,
                   [&share](const std::vector<std::string>& v) { share.Urls.push_back(v[0]); });
    const unsigned sharing = InLive | InShare;
    places_[Value("--callsign", "a value", sharing, path(share.Station.Callsign))].GoesWith = "--share";
    places_[Value("--locator", "a value", sharing, path(share.Station.Locator))].GoesWith = "--share";
    for (auto [name, into, limit, what] : {std::tuple{"--lat", &share.Station.Latitude, 90.0, "degrees north"},
                                           std::tuple{"--lon", &share.Station.Longitude, 180.0, "degrees east"}}) {
        // Captures name, into, limit and what by value, because the loop's bindings are gone
        // before parsing runs. The text is stored as given once it passes the range check.
        places_[Value(name, "a value", sharing, [=](const std::vector<std::string>& v) {
            if (!Coordinate(v[0], limit)) {
                throw UsageError(std::string("option ") + name + " needs " + what + ", not " + v[0]);
            }
            *into = v[0];
        })].GoesWith = "--share";
    }
    places_[Value("--norad", "a value", sharing, [&share](const std::vector<std::string>& v) {
        std::uint64_t id = 0;
        if (!Whole(v[0], 12, id)) {
            throw UsageError("option --norad needs a catalogue number, not " + v[0]);
        }
        // Stored as the text given, not as the parsed number.
        share.Station.Norad = v[0];
    })].GoesWith = "--share";
    Flag("--retry-rejected", share.RetryRejected, sharing, "--share");
#else
    for (const char* name : {"--server", "--from", "--to", "--token-file", "--connect", "--follow", "--record",
                             "--count", "--seconds", "--share", "--callsign", "--locator", "--lat", "--lon",
                             "--norad", "--retry-rejected"}) {
        WithoutQtNetwork(name);
    }
#endif
}

std::string CommandLine::Parse(const std::vector<std::string>& args)
{
    // CLI11 pops arguments from the back, so the list is reversed and the markers sit at the
    // front, where they are read last. Two of them cover --tlm, which takes two values.
    std::vector<std::string> reversed = {End, End};  // CLI11 reads from the back
    reversed.insert(reversed.end(), args.rbegin(), args.rend());
    try {
        app_.parse(reversed);
    } catch (const UsageError& error) {
        // An unknown option before the one at fault is named first.
        const std::string unknown = FirstUnknown();
        // remaining() holds what CLI11 passed over so far, so an unknown option earlier in the
        // arguments outranks the error that stopped the parse.
        return unknown.empty() ? error.what() : "unknown option " + unknown;
    } catch (const CLI::ParseError& error) {
        return error.what();
    }
    std::vector<std::string>& logs = command_.Options.Logs;
    // Markers swallowed by the positional logs are no logs; when no log was given, Logs ends up
    // empty.
    logs.erase(std::remove(logs.begin(), logs.end(), End), logs.end());
    if (const std::string unknown = FirstUnknown(); !unknown.empty()) {
        return "unknown option " + unknown;
    }
    return Checked();
}

// What CLI11 did not take: unknown options, and the "--" that ended them.
std::string CommandLine::FirstUnknown() const
{
    // Returns the first leftover other than "--", or empty when every argument was taken.
    for (const std::string& argument : app_.remaining()) {
        if (argument != "--") {
            return argument;
        }
    }
    return {};
}

// Every option given belongs to the run asked for, in the order given.
std::string CommandLine::Checked()
{
    const auto given = [](const CLI::Option* option) { return option != nullptr && option->count() > 0; };
    // A live source wins over --share, so --connect with --share is a live run that also shares.
    // --share alone is a sharing run, and neither of them gives a whole-log run.
    command_.Mode = given(connect_) || given(follow_) ? ExportMode::Live
                    : given(share_)                   ? ExportMode::Share
                                                      : ExportMode::Logs;
    const unsigned run = command_.Mode == ExportMode::Live    ? InLive
                         : command_.Mode == ExportMode::Share ? InShare
                                                              : InLogs;
    // Walks the options in the order given, so the first misplaced one is named. For example,
    // "--csv out.csv --follow log.txt" is a live run and stops with "option --csv cannot go with
    // --connect or --follow".
    for (const CLI::Option* option : app_.parse_order()) {
        const Place& place = places_[option];
        if ((place.Runs & run) != 0 || (option == logs_ && command_.Options.Logs.empty())) {
            continue;  // the ends past the last argument are no logs
        }
        if (option == logs_) {
            // The logs belong to whole-log and sharing runs only, so a log path given with
            // --connect is reported here by its first entry.
            return "unexpected " + command_.Options.Logs.front();
        }
        const std::string name = option->get_name();
        switch (command_.Mode) {
        case ExportMode::Live:
            return "option " + name + " cannot go with --connect or --follow";
        case ExportMode::Share:
            return "option " + name + " cannot go with --share and logs";
        case ExportMode::Logs:
            // In a whole-log run, a live or sharing option points to the option that would admit
            // it; --record alone, for example, says it goes with --connect.
            return place.GoesWith != nullptr ? "option " + name + " goes with " + place.GoesWith
                                             : "unknown option " + name;
        }
    }
    // A sharing run gets no cross-option checks here; ShareTargets makes them when the run starts.
    return command_.Mode == ExportMode::Logs ? CheckedLogs() : command_.Mode == ExportMode::Live ? CheckedLive() : "";
}

std::string CommandLine::CheckedLogs()
{
    const ExportOptions& o = command_.Options;
    // Each rule returns at the first conflict: --tlm with --all, --server with logs, server-only
    // options without --server, and then a run with no logs, no --server and no --help.
    if (o.All && !o.TlmPath.empty()) {
        return "option --tlm needs the store; it cannot go with --all";
    }
    if (!o.ServerUrl.empty() && !o.Logs.empty()) {
        return "option --server reads no logs; give either --server or logs";
    }
    if (o.ServerUrl.empty() && (!o.From.empty() || !o.To.empty() || !o.TokenFile.empty())) {
        return "options --from, --to and --token-file go with --server";
    }
    if (!o.Help && o.Logs.empty() && o.ServerUrl.empty()) {
        return "no log given";
    }
    // Compares every pair of set output paths by text. For example, "--jsonl - --frames -" gives
    // "two outputs go to standard output".
    const auto outputs = o.Outputs();
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            if (*outputs[i] == *outputs[j]) {
                return "two outputs go to " + (*outputs[i] == "-" ? std::string("standard output") : *outputs[i]);
            }
        }
    }
    return {};
}

std::string CommandLine::CheckedLive()
{
    const LiveOptions& live = command_.Live;
    // Port stays 0 unless --connect parsed an address, so here it stands for --connect.
    const bool connect = live.Port != 0;
    // True both when --connect and --follow are given together and when neither left a value.
    if (connect == !live.FollowPath.empty()) {
        return "give either --connect or --follow";
    }
    if (!connect && !live.RecordPath.empty()) {
        return "option --record goes with --connect";
    }
    // A live run must write or share somewhere; --share counts through Share.Wanted.
    if (command_.Options.JsonlPath.empty() && command_.Options.FramesPath.empty() && live.RecordPath.empty() &&
        !command_.Share.Wanted()) {
        return "give --jsonl, --frames, --record or --share";
    }
    return {};
}

}  // namespace

std::string ParseExportCommand(const std::vector<std::string>& args, ExportCommand& command)
{
    // Reset first so that a reused command carries nothing from an earlier parse. A fresh
    // CommandLine defines the options anew for each call.
    command = {};
    return CommandLine(command).Parse(args);
}

}  // namespace velkar
