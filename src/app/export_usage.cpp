/*
 * Defines ExportUsage, the whole help text of velkar-export, and UsageFailure, which puts a reason
 * in front of it. The text is a single constant. Its sections on live reading, a telemetry server
 * and sharing depend on VELKAR_LIVE at compile time, so each build's help speaks only of what that
 * build offers. UsageFailure returns one string, so whatever prints it shows the reason and the
 * whole help together.
 */
#include "app/export_options.h"

namespace velkar {

// Adjacent string literals join into one at compile time, and the #if blocks sit between literals,
// so each build gets one complete string with nothing assembled at run time. With VELKAR_LIVE set,
// the live, server and sharing sections describe their commands. Without it, the first two
// sections become notes that they need Qt Network, and the sharing section, which has no #else, is
// left out entirely. Each section opens with its own blank-line literal inside the branch, so
// sections stay separated in either build. The closing lines on locale, standard error and exit
// status are shared by both builds.
const char* const ExportUsage =
    "Usage: velkar-export [OPTION]... LOG...\n"
    "Decode Velkar beacon KISS logs and print a summary of what was read.\n"
    "The logs are read in sorted order into one store of at most 5000 records.\n"
    "\n"
    "  --jsonl FILE   write one JSON object per record to FILE ('-' for standard output)\n"
    "  --csv FILE     write the CSV of all records to FILE ('-' for standard output)\n"
    "  --analysis-csv FILE\n"
    "                 write the analysis CSV (RFC 4180, UTF-8, the same in every locale\n"
    "                 and time zone) of all records to FILE ('-' for standard output)\n"
    "  --frames FILE  write one line per beacon, reception time|frame in hex, to FILE\n"
    "                 ('-' for standard output)\n"
    "  --tlm N FILE   write the TLM snapshot of record N to FILE ('-' for standard output)\n"
    "  --stats        print what the reader met in each log and in all: frames by\n"
    "                 kind, other frames' lengths, empty frames, bytes outside\n"
    "                 frames, bad escapes, beacons not stored\n"
    "  --all          every beacon of every log, no 5000-record store: the outputs\n"
    "                 are written as the logs are read, in memory that does not\n"
    "                 grow with them (with --merge, the merge's keys only); on a\n"
    "                 terminal the progress shows on standard error\n"
    "  --merge        fold the logs of several stations into one timeline: a beacon\n"
    "                 heard by several stations is one record that lists them all,\n"
    "                 records in on-board time order; memory grows with the distinct\n"
    "                 beacons read\n"
    "  -h, --help     show this help and exit\n"
    "\n"
#if VELKAR_LIVE
    "Live, one line per beacon as it arrives, written out after each read; every\n"
    "beacon goes to every output, --share (below) included, whatever the backlog:\n"
    "  velkar-export --connect HOST:PORT [--record FILE] [--count N] [--seconds S]\n"
    "                [--jsonl FILE] [--frames FILE] [--share URL ...]\n"
    "  velkar-export --follow LOG [--count N] [--seconds S] [--jsonl FILE] [--frames FILE]\n"
    "                [--share URL ...]\n"
    "  --connect HOST:PORT  a TNC's KISS TCP port; each beacon is stamped with its\n"
    "                 arrival (UTC); a lost connection is retried after 1, 2, 5, 10, 30 s\n"
    "  --follow LOG   read LOG and then what is appended to it; read again from its\n"
    "                 start when it shrinks or is replaced\n"
    "  --record FILE  append every beacon frame received, behind a timestamp frame of\n"
    "                 its arrival, to the KISS log FILE (a file: a FIFO is refused)\n"
    "  --count N      end after N beacons\n"
    "  --seconds S    end after S seconds\n"
    "A live run also ends at SIGINT, SIGTERM or SIGHUP within a second, with its\n"
    "summary and exit status 0, whatever its outputs do. A followed log's backlog\n"
    "is treated as the beacons after it: written, recorded and shared.\n"
#else
    "The live options (--connect, --follow, --record, --count, --seconds) need\n"
    "Qt Network, which this build of velkar-export is made without.\n"
#endif
#if VELKAR_LIVE
    "\n"
    "From a telemetry server, with merge on (the outputs and --all as for logs):\n"
    "  velkar-export --server URL [--from T] [--to T] [--token-file FILE] [OUTPUT]...\n"
    "  --server URL   http:// or https:// address of a velkar-server; its records whose\n"
    "                 earliest reception lies in [--from, --to) are read\n"
    "  --from T, --to T  ISO 8601 times (2026-12-13T10:00:00Z; no zone: UTC; a date\n"
    "                 alone: its midnight), or -24h, -7d: that long before now\n"
    "  --token-file FILE  send the token on the first line of FILE\n"
    "                 (Authorization: Token ...); it is never printed\n"
    "  A server that stays silent for 30 s ends the run with status 1.\n"
#else
    "\n"
    "Reading from a telemetry server (--server, --from, --to, --token-file) needs\n"
    "Qt Network, which this build of velkar-export is made without.\n"
#endif
#if VELKAR_LIVE
    "\n"
    "Sharing by SiDS, each beacon kept in an outbox until the server takes it:\n"
    "  velkar-export --share URL [--share URL]... --callsign C [--locator L | --lat X --lon Y]\n"
    "                [--norad N] [--token-file FILE] [--seconds S] [--retry-rejected]\n"
    "                [LOG... | --connect HOST:PORT [--count N] | --follow LOG [--count N]]\n"
    "  With --connect or --follow, the live outputs above go beside it in one run.\n"
    "  --share URL    an http:// or https:// SiDS address (a velkar-server's\n"
    "                 /api/telemetry/, an open database's endpoint); each beacon with\n"
    "                 a UTC reception time is posted; the rest are counted as left out\n"
    "                 (no user name or password: the token goes in --token-file)\n"
    "  --retry-rejected  sends again what the server refused earlier\n"
    "  Ends, status 0, when the input is done (--count reached) and nothing waits\n"
    "  (with no input: what an earlier run left), or after --seconds or at a\n"
    "  signal, the rest kept in the outbox\n"
    "  $XDG_DATA_HOME/velkar-decoder/outbox/ for the next run. Several programs\n"
    "  may share at once. Status 1 where a server refuses every post (a wrong\n"
    "  address or token: the beacons wait) or the outbox cannot keep beacons.\n"
#endif
    "\n"
    "Numbers and dates follow the locale (LC_ALL, LC_NUMERIC, LC_TIME, LANG).\n"
    "When an output goes to standard output, the summary goes to standard error.\n"
    "\n"
    "Exit status: 0 on success, 1 when a log or an output cannot be read or written\n"
    "(standard output closed by its reader included, in every mode), 2 on a usage\n"
    "error or an output that names an input or another output (standard output\n"
    "compared by the file it is), 128+N when --all is ended by signal N (SIGINT,\n"
    "SIGTERM, SIGHUP, SIGQUIT), leaving no temporary file.\n";

// The reason sits between the program's name and a single newline, and the full help follows in
// the same string. For example, a reason of "no LOG given" gives a first line of "velkar-export:
// no LOG given" followed by the usage lines.
std::string UsageFailure(const std::string& why)
{
    return "velkar-export: " + why + "\n" + ExportUsage;
}

}  // namespace velkar
