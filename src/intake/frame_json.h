#pragma once

#include <cstdint>
#include <string_view>

namespace velkar {

class LogInput;
class FrameIntake;

// The objects of telemetry databases' API answers into the intake: an array
// of objects, an object whose array under one key holds them (a page, such
// as "results" or "data"), or one object at the top, any number of these
// one after another (JSON lines). Each object gives "frame" (hex),
// "timestamp", and its station as "observer" or "station_id". Read as a
// stream: memory does not grow with the file. After a syntax error, reading
// goes on at the next object: one that a broken one runs into, one that
// opens a line, or one after a comma; a broken object costs only itself.
// A file on one line names its entries by object and byte.
void ReadFrameJson(LogInput& input, FrameIntake& intake);

// The same for JSON held whole, such as one line of JSON lines: line and
// byte, where the text starts in its file.
void ReadFrameJsonText(std::string_view text, std::uint64_t line, std::uint64_t byte, FrameIntake& intake);

}  // namespace velkar
