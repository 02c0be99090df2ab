# The application's icon, made at build time from its one source drawing (packaging/icon/velmora-tallyfold.svg)
# with Debian's tools: PNGs in the hicolor sizes for Linux, a multi-size .ico for the Windows executable and
# an .icns for the macOS bundle. They land in <build>/icons; the target pellwick_icons makes them.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)
find_program(PNG2ICNS png2icns REQUIRED)

set(PELLWICK_ICON_SOURCE ${PROJECT_SOURCE_DIR}/packaging/icon/velmora-tallyfold.svg)
set(PELLWICK_ICON_DIR ${PROJECT_BINARY_DIR}/icons)
set(PELLWICK_ICON_SIZES 16 22 24 32 48 64 128 256 512)  # the hicolor theme's fixed sizes we fill
set(PELLWICK_ICO ${PELLWICK_ICON_DIR}/velmora-tallyfold.ico)
set(PELLWICK_ICNS ${PELLWICK_ICON_DIR}/velmora-tallyfold.icns)

set(pngs)
foreach(size ${PELLWICK_ICON_SIZES})
  set(png ${PELLWICK_ICON_DIR}/${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PELLWICK_ICON_DIR}
    COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${PELLWICK_ICON_SOURCE}
    DEPENDS ${PELLWICK_ICON_SOURCE} VERBATIM)
  list(APPEND pngs ${png})
endforeach()

# Windows shows 16 to 48 in lists and title bars and 256 in large views; the 256 image is kept as PNG,
# as Windows reads it, so the file stays small.
set(d ${PELLWICK_ICON_DIR})
add_custom_command(OUTPUT ${PELLWICK_ICO}
  COMMAND ${ICOTOOL} --create --output ${PELLWICK_ICO} ${d}/16.png ${d}/24.png ${d}/32.png ${d}/48.png
          ${d}/64.png --raw=${d}/256.png
  DEPENDS ${pngs} VERBATIM)
# The sizes the icns format has slots for.
add_custom_command(OUTPUT ${PELLWICK_ICNS}
  COMMAND ${PNG2ICNS} ${PELLWICK_ICNS} ${d}/16.png ${d}/32.png ${d}/48.png ${d}/128.png ${d}/256.png ${d}/512.png
  DEPENDS ${pngs} VERBATIM)
add_custom_target(pellwick_icons ALL DEPENDS ${pngs} ${PELLWICK_ICO} ${PELLWICK_ICNS})

# Gives a Windows program the icon as its first icon group, which Explorer, shortcuts, the taskbar and the
# Apps list show. Its resource id is 1 (MAKEINTRESOURCEW(1) for LoadIconW / LoadImageW).
#   pellwick_embed_icon(<target>)
function(pellwick_embed_icon target)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_icon.rc)
  file(CONFIGURE OUTPUT ${rc} CONTENT "1 ICON \"${PELLWICK_ICO}\"\n")
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${PELLWICK_ICO})
  add_dependencies(${target} pellwick_icons)
endfunction()
