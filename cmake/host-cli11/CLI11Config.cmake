# CLI11 for a cross build: the library is headers only, so Debian's copy
# serves any target. Only its own folder is put on the include path; the
# host's /usr/include must never reach the cross compiler.
set(_velkar_cli11_root ${CMAKE_BINARY_DIR}/host-cli11)
if(NOT EXISTS ${_velkar_cli11_root}/CLI/CLI.hpp)
  if(NOT EXISTS /usr/include/CLI/CLI.hpp)
    message(FATAL_ERROR "CLI11's headers are missing (Debian: libcli11-dev)")
  endif()
  file(MAKE_DIRECTORY ${_velkar_cli11_root})
  file(CREATE_LINK /usr/include/CLI ${_velkar_cli11_root}/CLI SYMBOLIC)
endif()
if(NOT TARGET CLI11::CLI11)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_velkar_cli11_root})
endif()
