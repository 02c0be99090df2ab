# The WebView2 SDK for the Windows build, as scripts/fetch-webview2-sdk restores it into build/nuget/:
#   webview2::headers                         WebView2.h, as a system header (the SDK's own warnings stay out)
#   pellwick_add_windows_resources(<target>)  the program's manifest (per-monitor DPI), icon and the
#                                             SDK's WebView2Loader.dll, carried inside the executable
file(READ ${PROJECT_SOURCE_DIR}/scripts/webview2-sdk.csproj webview2_project)
string(REGEX MATCH "Include=\"Microsoft.Web.WebView2\" Version=\"([^\"]+)\"" _ "${webview2_project}")
set(PELLWICK_WEBVIEW2_VERSION ${CMAKE_MATCH_1})
set(PELLWICK_WEBVIEW2_SDK ${PROJECT_SOURCE_DIR}/build/nuget/microsoft.web.webview2/${PELLWICK_WEBVIEW2_VERSION}
    CACHE PATH "The restored Microsoft.Web.WebView2 package")
set(webview2_native ${PELLWICK_WEBVIEW2_SDK}/build/native)
if(NOT EXISTS ${webview2_native}/include/WebView2.h OR NOT EXISTS ${webview2_native}/x64/WebView2Loader.dll)
  message(FATAL_ERROR "The WebView2 SDK ${PELLWICK_WEBVIEW2_VERSION} is missing in ${PELLWICK_WEBVIEW2_SDK}: "
                      "run scripts/fetch-webview2-sdk")
endif()

# WebView2.h includes "EventToken.h"; mingw-w64 ships it as eventtoken.h, and Linux file names are case-sensitive.
set(webview2_shim ${CMAKE_BINARY_DIR}/webview2-shim)
file(WRITE ${webview2_shim}/EventToken.h "#include <eventtoken.h>\n")

add_library(webview2::headers INTERFACE IMPORTED)
set_target_properties(webview2::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${webview2_shim};${webview2_native}/include"
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${webview2_shim};${webview2_native}/include")

set(PELLWICK_WEBVIEW2_LOADER_DLL ${webview2_native}/x64/WebView2Loader.dll)

function(pellwick_add_windows_resources target)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_windows.rc)
  file(CONFIGURE OUTPUT ${rc} CONTENT
"#include \"pellwick/platform/windows_resources.h\"
1 24 \"${PROJECT_SOURCE_DIR}/pellwick/platform/windows/program.manifest\"
WEBVIEW2_LOADER RCDATA \"${PELLWICK_WEBVIEW2_LOADER_DLL}\"
")
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS
    ${PROJECT_SOURCE_DIR}/pellwick/platform/windows/program.manifest
    ${PELLWICK_WEBVIEW2_LOADER_DLL})
  # The icon, made from the project's own drawing (app_icon.cmake), as PROGRAM_ICON (1).
  pellwick_embed_icon(${target})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()
