# Installing the desktop program and the classroom server, and their Debian
# package (cpack -G DEB): the programs, their menu entries and the icon, the
# manual pages in English and Russian, the teacher's guide, the changelog and
# the copyright file. The package's dependencies are the libraries the
# programs link, as dpkg-shlibdeps finds them.
include(GNUInstallDirs)
if(NOT TARGET modeltest)
  return()
endif()

set(MODELTEST_MAINTAINER "modeltest developers <modeltest@example.org>"
  CACHE STRING "The Maintainer of the Debian package")
set(packaging_dir ${CMAKE_SOURCE_DIR}/packaging)
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${packaging_out}/shot)

# --- the icon: the mark 5 as the program draws it ------------------------------
# The script driver plays a turn with every answer right and takes a shot of
# the mark's screen (640x350). The numeral spans x 225..419, y 31..288 there;
# the crop is the square around it as the picture is shown, at 4:3 (a pixel
# of that mode is 350/640 * 4/3 as high as it is wide), with a margin. Each
# size is scaled from that crop with a box filter, by ImageMagick.
set(MODELTEST_ICON_SIZES 256 128 64 48 32 16)
set(icon_crop 390x284+127+17)
find_program(MODELTEST_CONVERT convert PATHS /usr/bin NO_DEFAULT_PATH)
set(icon_shot ${packaging_out}/shot/mark_5.png)
if(MODELTEST_CONVERT)
  add_custom_command(
    OUTPUT ${icon_shot}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${icon_shot}
    COMMAND modeltest-script ${packaging_dir}/icon_turn.txt --shots .
    WORKING_DIRECTORY ${packaging_out}/shot
    DEPENDS modeltest-script ${packaging_dir}/icon_turn.txt
    COMMENT "Drawing the mark 5 for the icon"
    VERBATIM)
  set(icon_files)
  foreach(size ${MODELTEST_ICON_SIZES})
    set(icon ${packaging_out}/icons/${size}x${size}/modeltest.png)
    add_custom_command(
      OUTPUT ${icon}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_out}/icons/${size}x${size}
      COMMAND ${MODELTEST_CONVERT} ${icon_shot} -crop ${icon_crop} +repage -filter Box
        -resize ${size}x${size}! -strip PNG24:${icon}
      DEPENDS ${icon_shot}
      VERBATIM)
    list(APPEND icon_files ${icon})
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(modeltest_icons ALL DEPENDS ${icon_files})
else()
  # A warning where the package is made from (the whole tree); a line of
  # its own in the desktop program's tree of scripts/run.sh.
  if(MODELTEST_SERVER)
    set(convert_missing WARNING)
  else()
    set(convert_missing STATUS)
  endif()
  message(${convert_missing} "ImageMagick's /usr/bin/convert is missing: no icons, and no package can be made"
    " (scripts/release.sh installs it)")
  install(CODE "message(FATAL_ERROR \"the icons were not made: ImageMagick's /usr/bin/convert is missing\")")
endif()

# --- the manual pages and the changelog, compressed as Debian keeps them ---------
# The manual pages of both programs, in English and in Russian (man -L ru).
set(man_pages modeltest.1 modeltest-classroom.1)
set(doc_files)
foreach(lang "" ru)
  if(lang)
    set(source_dir ${packaging_dir}/man/${lang})
    set(out_dir ${packaging_out}/man/${lang})
    set(man_dir ${CMAKE_INSTALL_MANDIR}/${lang}/man1)
  else()
    set(source_dir ${packaging_dir}/man)
    set(out_dir ${packaging_out}/man)
    set(man_dir ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  file(MAKE_DIRECTORY ${out_dir})
  foreach(page ${man_pages})
    set(target ${out_dir}/${page}.gz)
    add_custom_command(
      OUTPUT ${target}
      COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${source_dir}/${page} ${target}
      DEPENDS ${source_dir}/${page}
      VERBATIM)
    list(APPEND doc_files ${target})
    install(FILES ${target} DESTINATION ${man_dir})
  endforeach()
endforeach()
set(changelog ${packaging_out}/changelog.gz)
add_custom_command(
  OUTPUT ${changelog}
  COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${packaging_dir}/changelog ${changelog}
  DEPENDS ${packaging_dir}/changelog
  VERBATIM)
add_custom_target(modeltest_docs ALL DEPENDS ${doc_files} ${changelog})

install(TARGETS modeltest RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${packaging_dir}/modeltest.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${changelog} ${packaging_dir}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# --- the classroom: the server, its menu entry and the teacher's guide -----------
if(TARGET modeltest-classroom)
  install(TARGETS modeltest-classroom RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${packaging_dir}/modeltest-classroom.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()
include(${CMAKE_SOURCE_DIR}/docs/guide/files.cmake)
foreach(name ${MODELTEST_GUIDE_FILES})
  install(FILES ${CMAKE_SOURCE_DIR}/docs/guide/${name} DESTINATION ${CMAKE_INSTALL_DOCDIR}/guide)
endforeach()

# --- the Debian package ---------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME modeltest)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${MODELTEST_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MODELTEST_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "classroom test on modelling and formalisation")
set(CPACK_PACKAGE_DESCRIPTION
  "A test in Russian for school informatics lessons: 16 multiple-choice\n"
  "questions on models and formalisation, a mark from 2 to 5 drawn as a\n"
  "large numeral, a picture and a tune for a 5. One PC serves one student\n"
  "after another, and the teacher gets a results file and a roster of the run.\n"
  "The classroom server (modeltest-classroom, in the menu as a test for the\n"
  "whole class) serves the browser version to the students' PCs and keeps\n"
  "every result on the teacher's PC. A teacher's guide in Russian is included.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The classroom's start from the menu opens the teacher's page in the
# desktop's browser through xdg-open; without them it shows the address in
# its window, to be opened by hand.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, firefox-esr | chromium | www-browser")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
