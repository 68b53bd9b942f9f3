# The version of Debian's nlohmann-json, which the headers are.
include(/usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake)
