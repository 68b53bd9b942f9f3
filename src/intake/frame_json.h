#pragma once

#include <string_view>

namespace velkar {

class LogInput;
class FrameIntake;

// True when the first byte that is not white space is "[" or "{".
bool LooksLikeJson(std::string_view head);

// The objects of telemetry databases' API answers into the intake: an array
// of objects, an object whose "results" holds them (a page), or one object
// at the top, any number of these one after another. Each object gives
// "frame" (hex), "timestamp", and its station as "observer" or "station_id".
// Read as a stream: memory does not grow with the file. After a syntax
// error, reading goes on at the next line that opens an object or array.
void ReadFrameJson(LogInput& input, FrameIntake& intake);

}  // namespace velkar
