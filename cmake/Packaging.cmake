# The Debian package: `cmake --build BUILD --target package` (or ./run.sh package) makes
# morvik_<version>_<arch>.deb from what `cmake --install` puts in place.
set(MORVIK_MAINTAINER "The Morvik developers <morvik@example.org>"
    CACHE STRING "The package's maintainer, as Debian writes it: name <address>")
# Software centres show the screenshots from the web: <homepage>/screenshots/*.png, as
# docs/screenshots holds them.
set(MORVIK_HOMEPAGE "https://morvik.example.org" CACHE STRING "The project's web page")

configure_file(app/assets/morvik.metainfo.xml.in "${PROJECT_BINARY_DIR}/io.github.morvik.Morvik.metainfo.xml" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/io.github.morvik.Morvik.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# The manual pages carry the version; Debian wants them, the changelog and the completion
# files in fixed places, the changelog compressed without a time stamp.
find_program(MORVIK_GZIP gzip REQUIRED)
set(compressed)
foreach(page morvik morvik-cli morvik-vrecorder)
  set(man "${PROJECT_BINARY_DIR}/man/${page}.1")
  configure_file("${PROJECT_SOURCE_DIR}/docs/man/${page}.1" "${man}" @ONLY)
  add_custom_command(OUTPUT "${man}.gz" COMMAND "${MORVIK_GZIP}" -9nkf "${man}" DEPENDS "${man}")
  list(APPEND compressed "${man}.gz")
  install(FILES "${man}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endforeach()
install(FILES packaging/completion/morvik-cli packaging/completion/morvik-vrecorder
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
install(FILES packaging/debian/copyright README.md DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# The package is native (made by the project itself), so its changelog is changelog.gz.
set(changelog "${PROJECT_BINARY_DIR}/packaging/changelog")
configure_file(packaging/debian/changelog "${changelog}" @ONLY)
add_custom_command(OUTPUT "${changelog}.gz" COMMAND "${MORVIK_GZIP}" -9nkf "${changelog}" DEPENDS "${changelog}")
list(APPEND compressed "${changelog}.gz")
install(FILES "${changelog}.gz" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
add_custom_target(morvik_package_files ALL DEPENDS ${compressed})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvik)
set(CPACK_PACKAGE_VENDOR "The Morvik developers")
set(CPACK_PACKAGE_CONTACT "${MORVIK_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write files and images to CD, DVD and BD discs")
set(CPACK_PACKAGE_DESCRIPTION
    "Morvik composes hybrid ISO 9660 / Joliet / UDF 1.50 volumes, optionally with
an El Torito boot image, and streams them sector by sector to an image file or
to a CD, DVD or BD recorder. It erases rewritable discs, verifies written discs
against their sources and reads discs back into image files.
.
The package holds the desktop application morvik, the command-line front end
morvik-cli, and a virtual recorder (morvik-vrecorder) that lets every drive
operation run without a drive.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MORVIK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The private library is loaded by the programs, not linked: shlibdeps must not look for it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "/usr/${MORVIK_INSTALL_PRIVATE_LIBDIR}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xorriso")
include(CPack)
