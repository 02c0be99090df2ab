# Debian ships no mingw builds of Boost or nlohmann-json, but both are header-only: the cross build uses
# the host's headers through a folder that holds only links to them, so no other host header leaks in.
set(PELLWICK_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${PELLWICK_HOST_HEADERS})
foreach(library boost nlohmann)
  if(NOT EXISTS /usr/include/${library})
    message(FATAL_ERROR "/usr/include/${library} is missing: run scripts/install-deps")
  endif()
  file(CREATE_LINK /usr/include/${library} ${PELLWICK_HOST_HEADERS}/${library} SYMBOLIC)
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                      INTERFACE_INCLUDE_DIRECTORIES ${PELLWICK_HOST_HEADERS})
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES
                      INTERFACE_INCLUDE_DIRECTORIES ${PELLWICK_HOST_HEADERS})
