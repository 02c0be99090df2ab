# Embeds a desktop.env into a Windows program as the resource DESKTOP_ENV (RCDATA), read back by
# platform::embedded_build_settings(). A program carrying it counts as the packaged build.
#   pellwick_embed_build_settings(<target> <desktop.env path>)
function(pellwick_embed_build_settings target env_file)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_build_settings.rc)
  file(TO_CMAKE_PATH "${env_file}" env_path)
  file(CONFIGURE OUTPUT ${rc} CONTENT "DESKTOP_ENV RCDATA \"${env_path}\"\n")
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${env_file})
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
endfunction()
