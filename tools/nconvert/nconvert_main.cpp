// nconvert: converts bitmaps to indexed PNG files, one beside each input.
#include <QtGlobal>

#include <iostream>

#include "convert.h"
#include "options.h"

namespace {

// Discards every Qt message, so -quiet also silences warnings from Qt itself.
void Silent(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

int main(int argc, char** argv)
{
    // argv[0] is skipped.
    const nconvert::ParseResult parsed = nconvert::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    const nconvert::Options& opts = parsed.Opts;
    // Installed before the error check, since ParseOptions sets Quiet even when parsing fails.
    if (opts.Quiet) {
        qInstallMessageHandler(Silent);
    }
    if (!parsed.Error.empty()) {
        if (!opts.Quiet) {
            std::cerr << "nconvert: " << parsed.Error << '\n' << nconvert::Usage << '\n';
        }
        return 2;
    }

    int status = 0;
    // Every input is tried even after failures; any failure gives status 1, and a usage error
    // gives 2.
    for (const std::string& input : opts.Inputs) {
        const std::string error = nconvert::ConvertFile(input, opts);
        if (!error.empty()) {
            status = 1;
            if (!opts.Quiet) {
                std::cerr << "nconvert: " << error << '\n';
            }
        } else if (!opts.Quiet) {
            std::cout << input << " -> " << nconvert::PngPathFor(input) << '\n';
        }
    }
    return status;
}
