# nlohmann-json is header-only, but a cross build cannot use the host's
# package config: it would put the whole host include directory on the
# compiler's path. Copy just the library's headers into the build tree and
# offer them under the usual target name.
if(NOT TARGET nlohmann_json::nlohmann_json)
  find_path(VORNA_HOST_JSON_INCLUDE nlohmann/json.hpp
            PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
  if(NOT VORNA_HOST_JSON_INCLUDE)
    message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev")
  endif()
  file(COPY ${VORNA_HOST_JSON_INCLUDE}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/host-json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE
                             ${CMAKE_BINARY_DIR}/host-json)
endif()
