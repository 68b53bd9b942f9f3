# nlohmann-json for a cross build: the library is headers only, so Debian's
# copy serves any target. Only its own folder is put on the include path;
# the host's /usr/include must never reach the cross compiler.
set(_velkar_json_root ${CMAKE_BINARY_DIR}/host-json)
if(NOT EXISTS ${_velkar_json_root}/nlohmann/json.hpp)
  file(MAKE_DIRECTORY ${_velkar_json_root})
  file(CREATE_LINK /usr/include/nlohmann ${_velkar_json_root}/nlohmann SYMBOLIC)
endif()
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_velkar_json_root})
endif()
