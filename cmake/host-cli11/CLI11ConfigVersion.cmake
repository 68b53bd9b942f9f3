# The version of Debian's CLI11, which the headers are.
include(/usr/share/cmake/CLI11/CLI11ConfigVersion.cmake)
