# Run by `cmake --install` after the application folder is in place: the launcher and the Files extension as
# links into it, relative so that a staged root (DESTDIR, a package) keeps them right, and the files that name
# the launcher by its full path under this install's prefix.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(MPH_LAUNCHER "${CMAKE_INSTALL_PREFIX}/bin/morphelio")

function(mph_link from target)
  get_filename_component(folder "${root}/${from}" DIRECTORY)
  file(RELATIVE_PATH relative "${folder}" "${root}/${target}")
  file(MAKE_DIRECTORY "${folder}")
  message(STATUS "Installing: ${root}/${from} -> ${relative}")
  file(CREATE_LINK "${relative}" "${root}/${from}" SYMBOLIC)
endfunction()
mph_link(bin/morphelio "${MPH_INSTALL_BUNDLE}/Contents/MacOS/Morphelio")
mph_link("${MPH_INSTALL_FILES_EXTENSIONS}/libmorphelio-finder.so"
         "${MPH_INSTALL_BUNDLE}/Contents/PlugIns/MorphelioFinder.appex/Contents/MacOS/MorphelioFinder")

configure_file("${MPH_SOURCE_DIR}/io.morphelio.Morphelio.desktop.in" "${MPH_STAGE}/io.morphelio.Morphelio.desktop" @ONLY)
configure_file("${MPH_SOURCE_DIR}/io.morphelio.Morphelio.service.in" "${MPH_STAGE}/io.morphelio.Morphelio.service" @ONLY)
file(INSTALL "${MPH_STAGE}/io.morphelio.Morphelio.desktop" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications")
file(INSTALL "${MPH_STAGE}/io.morphelio.Morphelio.service" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/dbus-1/services")
