# The Windows program: the SDL platform linked statically into one GUI
# program (no console window) that needs only the system's DLLs. No X11,
# no headless driver, no tests: those run on the build machine, and the
# program itself under Wine (tests/windows).
find_package(SDL2 REQUIRED)
modeltest_layer_paths(sdl_sources MODELTEST_SDL_SOURCES)
add_library(platform_sdl OBJECT ${sdl_sources})
modeltest_warnings(platform_sdl)
target_link_libraries(platform_sdl PUBLIC console_base SDL2::SDL2-static Threads::Threads)
modeltest_layer_paths(desktop_main_sources MODELTEST_DESKTOP_MAIN_SOURCES)
add_executable(modeltest ${desktop_main_sources})
link_program(modeltest platform_sdl)
modeltest_desktop_tables(modeltest)
target_link_options(modeltest PRIVATE -static -mwindows)

# --- the programs' resources: an icon, version information, a manifest ---------
# The icon is the Debian package's: the host build (beside the font
# embedder, or MODELTEST_HOST_BUILD) draws the mark 5 in its sizes, and
# icotool (icoutils) packs them into one .ico: the largest as the PNG it is,
# the others as 32-bit bitmaps. (ImageMagick's choice of PNG for the
# largest changed with an update of Debian's package.)
enable_language(RC)
get_filename_component(modeltest_fontgen_dir "${MODELTEST_FONTGEN}" DIRECTORY)
set(MODELTEST_HOST_BUILD "${modeltest_fontgen_dir}" CACHE PATH
    "The host build that draws the icons (by default the font embedder's)")
find_program(MODELTEST_ICOTOOL icotool PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT MODELTEST_HOST_BUILD OR NOT MODELTEST_ICOTOOL)
  message(FATAL_ERROR "the Windows programs' icon needs the host build (MODELTEST_HOST_BUILD) and icoutils'"
    " /usr/bin/icotool")
endif()
set(modeltest_resources ${CMAKE_BINARY_DIR}/resources)
set(modeltest_ico ${modeltest_resources}/modeltest.ico)
set(modeltest_icon_pngs)
foreach(size 128 64 48 32 16)
  list(APPEND modeltest_icon_pngs ${MODELTEST_HOST_BUILD}/packaging/icons/${size}x${size}/modeltest.png)
endforeach()
set(modeltest_icon_png_256 ${MODELTEST_HOST_BUILD}/packaging/icons/256x256/modeltest.png)
add_custom_command(
  OUTPUT ${modeltest_ico}
  # The host build runs a make of its own, outside this one's job slots.
  COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL
    ${CMAKE_COMMAND} --build ${MODELTEST_HOST_BUILD} --target modeltest_icons
  COMMAND ${MODELTEST_ICOTOOL} --create --bit-depth=32 --output=${modeltest_ico} --raw=${modeltest_icon_png_256}
    ${modeltest_icon_pngs}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/icon_turn.txt
  COMMENT "Packing the icons of the mark 5 into modeltest.ico"
  VERBATIM)
add_custom_target(modeltest_windows_icon DEPENDS ${modeltest_ico})

# Gives the program `target` its resources: the icon, VERSIONINFO with the
# project's version and `description` (UTF-8) as its FileDescription, and
# the manifest of packaging/windows/program.manifest.in.
function(modeltest_windows_resources target description)
  set(MODELTEST_RC_NAME ${target})
  set(MODELTEST_RC_DESCRIPTION "${description}")
  set(MODELTEST_RC_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
  set(MODELTEST_RC_VERSION_COMMAS ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0)
  set(MODELTEST_RC_COPYRIGHT "© 2025 modeltest developers")
  set(MODELTEST_RC_ICON ${modeltest_ico})
  set(MODELTEST_RC_MANIFEST ${modeltest_resources}/${target}.manifest)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/program.manifest.in ${MODELTEST_RC_MANIFEST} @ONLY)
  set(rc ${modeltest_resources}/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${modeltest_ico};${MODELTEST_RC_MANIFEST}")
  add_dependencies(${target} modeltest_windows_icon)
endfunction()

modeltest_windows_resources(modeltest "Тест «Моделирование и формализация»")

# --- the classroom server: modeltest-classroom.exe, a console program --------
# Boost's Beast and Asio and nlohmann-json are header-only: Debian's own
# headers, seen through a folder that holds only them (not the whole of
# /usr/include, whose other headers are the build machine's). zlib is
# Debian's MinGW build, libxlsxwriter and libqrencode are cross-built from
# Debian's sources by scripts/build-windows.sh (CMAKE_FIND_ROOT_PATH names
# their prefixes).
set(MODELTEST_HOST_INCLUDE /usr/include CACHE PATH "Where the build machine's Boost and nlohmann-json headers are")
set(modeltest_header_only ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${modeltest_header_only})
foreach(dir boost nlohmann)
  if(NOT EXISTS ${MODELTEST_HOST_INCLUDE}/${dir})
    message(FATAL_ERROR "the classroom server needs ${MODELTEST_HOST_INCLUDE}/${dir} (libboost-dev, nlohmann-json3-dev)")
  endif()
  file(CREATE_LINK ${MODELTEST_HOST_INCLUDE}/${dir} ${modeltest_header_only}/${dir} SYMBOLIC)
endforeach()
add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${modeltest_header_only})
# Boost's messages of Windows' errors (Asio's and Winsock's among them) taken
# wide and given as UTF-8, not in the ANSI code page of the PC.
target_compile_definitions(Boost::headers INTERFACE BOOST_SYSTEM_USE_UTF8)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${modeltest_header_only})
set(ZLIB_USE_STATIC_LIBS ON)  # the program needs only the system's DLLs
find_package(ZLIB REQUIRED)
# libxlsxwriter packs its workbooks with zlib: the tables of both programs.
target_link_libraries(tables PUBLIC ZLIB::ZLIB)
add_subdirectory(${CMAKE_SOURCE_DIR}/src/classroom ${CMAKE_BINARY_DIR}/src/classroom)
# Windows 10 and later; Winsock, the adapters' addresses, the shell and the
# system's random numbers.
target_compile_definitions(classroom PUBLIC _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN)
target_compile_definitions(classroom_check PUBLIC _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN)
target_link_libraries(classroom PUBLIC ZLIB::ZLIB ws2_32 mswsock bcrypt)
target_link_libraries(modeltest-classroom PRIVATE iphlpapi shell32 ole32 uuid)
target_link_options(modeltest-classroom PRIVATE -static -mconsole)
modeltest_windows_resources(modeltest-classroom "Тест «Моделирование и формализация» для всего класса")
set_target_properties(modeltest-classroom PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The server's system layer alone, for the Wine tests (tests/windows): not
# in the zip.
add_executable(modeltest-host-probe ${CMAKE_SOURCE_DIR}/tests/windows/host_probe.cpp
               ${CMAKE_SOURCE_DIR}/src/classroom/edge/host_windows.cpp ${CMAKE_SOURCE_DIR}/src/start_folder.cpp)
modeltest_warnings(modeltest-host-probe)
target_include_directories(modeltest-host-probe PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(modeltest-host-probe PRIVATE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN)
target_link_libraries(modeltest-host-probe PRIVATE ws2_32 iphlpapi shell32 ole32 uuid)
target_link_options(modeltest-host-probe PRIVATE -static -mconsole)
set_target_properties(modeltest-host-probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
