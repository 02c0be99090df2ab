# What `cmake --install` puts under the prefix on Linux (packaging/build_desktop linux makes a .deb of it):
# the program, its window module, its build settings, the desktop entry, the AppStream metainfo and the
# icons and the manual page. The program finds the first three from its own place (pellwick/platform/run_context.cpp).

# The desktop entry is named after the window's class, so desktops match the open window to it; the class
# is read from the one constant the program sets it from.
file(STRINGS ${PROJECT_SOURCE_DIR}/pellwick/desktop/app.h class_line REGEX "WINDOW_CLASS = \"")
string(REGEX REPLACE ".*WINDOW_CLASS = \"([^\"]+)\".*" "\\1" PELLWICK_WINDOW_CLASS "${class_line}")
if(NOT PELLWICK_WINDOW_CLASS)
  message(FATAL_ERROR "WINDOW_CLASS not found in pellwick/desktop/app.h")
endif()
# The software catalogue's name for the program: reverse-DNS, as AppStream asks.
set(PELLWICK_APPSTREAM_ID com.dovivevovaz.tallyfold)  # as the macOS bundle's identifier
set(PELLWICK_VERSION ${PROJECT_VERSION})
string(TIMESTAMP PELLWICK_RELEASE_DATE "%Y-%m-%d" UTC)
set(linux_dir ${PROJECT_SOURCE_DIR}/packaging/linux)
configure_file(${linux_dir}/desktop-entry.in ${PROJECT_BINARY_DIR}/linux/${PELLWICK_WINDOW_CLASS}.desktop @ONLY)
configure_file(${linux_dir}/metainfo.xml.in
               ${PROJECT_BINARY_DIR}/linux/${PELLWICK_APPSTREAM_ID}.metainfo.xml @ONLY)

install(TARGETS pellwick_program RUNTIME DESTINATION bin)
install(TARGETS pellwick_window_gtk LIBRARY DESTINATION ${PELLWICK_INSTALL_MODULE_DIR})
if(PELLWICK_DESKTOP_ENV)
  install(FILES ${PELLWICK_DESKTOP_ENV} DESTINATION ${PELLWICK_INSTALL_RESOURCE_DIR} RENAME desktop.env)
endif()
install(FILES ${PROJECT_BINARY_DIR}/linux/${PELLWICK_WINDOW_CLASS}.desktop DESTINATION share/applications)
install(FILES ${PROJECT_BINARY_DIR}/linux/${PELLWICK_APPSTREAM_ID}.metainfo.xml DESTINATION share/metainfo)
foreach(size ${PELLWICK_ICON_SIZES})
  install(FILES ${PELLWICK_ICON_DIR}/${size}.png DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME velmora-tallyfold.png)
endforeach()
install(FILES ${PELLWICK_ICON_SOURCE} DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${linux_dir}/velmora-tallyfold.1 DESTINATION share/man/man1)
