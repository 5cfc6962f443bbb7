# The program's layers, each named source by source. Every build of the
# program takes its sources from here: the desktop and the Windows build as
# libraries (CMakeLists.txt), the browser build (web/) in one program, the
# fuzz targets (fuzz/) compiled once more with libFuzzer's coverage.
#
# Calls go downwards only:
#   scenes          the screens of a turn (src/panels, src/pictures, the
#                   question screens of src/quiz, src/run, src/title)
#   tables          the class as CSV and XLSX, from the records (and the
#                   classroom's journal); the classroom server and the
#                   desktop program both write them: no screen
#   quiz            the 16 questions as data and their grading: no screen
#   results         the record and the stores; the file store and its
#                   system calls, for the system built for, are a list of
#                   their own (the browser keeps its results elsewhere)
#   console         screen, text, keys, drawing, music
#   console_base    code pages, the tone queue, the program's end and its
#                   failures, number texts: what platforms, the results and
#                   the classroom server use too
#   one platform per program, chosen at link time: platform_headless,
#   platform_sdl (object libraries, so that the console finds the platform
#   wherever it stands on the link line), or the browser's (src/platform/web)
#
# Each list holds paths below the project's folder; modeltest_layer_paths
# turns them into absolute ones for a build whose CMAKE_SOURCE_DIR is
# another folder.
get_filename_component(MODELTEST_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

set(MODELTEST_CONSOLE_BASE_SOURCES
  src/console/cp866.cpp
  src/console/errors.cpp
  src/console/number_text.cpp
  src/console/tones.cpp
)

set(MODELTEST_CONSOLE_SOURCES
  src/console/graphics.cpp
  src/console/keyboard.cpp
  src/console/music.cpp
  src/console/pace.cpp
  src/console/raster_canvas.cpp
  src/console/raster_circle.cpp
  src/console/raster_fill.cpp
  src/console/raster_line.cpp
  src/console/screen.cpp
  src/console/session.cpp
  src/console/shapes.cpp
)

set(MODELTEST_RESULTS_SOURCES
  src/results/failure_reason.cpp
  src/results/record.cpp
  src/results/store.cpp
)

# The file store and the system calls of the system the program is built
# for; the browser keeps its results in the page's storage instead.
set(MODELTEST_RESULTS_FILES_SOURCES
  src/results/file_store.cpp
)
if(WIN32)
  list(APPEND MODELTEST_RESULTS_FILES_SOURCES src/results/file_system_windows.cpp)
else()
  list(APPEND MODELTEST_RESULTS_FILES_SOURCES src/results/file_system.cpp)
endif()

# The class's tables (libxlsxwriter for the workbook), below the classroom
# server and the desktop program.
set(MODELTEST_TABLES_SOURCES
  src/results/table_files.cpp
  src/results/tables.cpp
)

set(MODELTEST_QUIZ_SOURCES
  src/quiz/grading.cpp
  src/quiz/questions.cpp
)

set(MODELTEST_SCENE_SOURCES
  src/panels/bevel_panel.cpp
  src/pictures/grade_picture.cpp
  src/pictures/reward_scene.cpp
  src/quiz/answer_selection.cpp
  src/quiz/question_scene.cpp
  src/quiz/test_screen.cpp
  src/run/failure_screen.cpp
  src/run/roster.cpp
  src/run/run_program.cpp
  src/title/title_animation.cpp
  src/title/title_scene.cpp
)

set(MODELTEST_HEADLESS_SOURCES
  src/platform/headless/headless.cpp
)

# The script driver's run of a whole program on the headless platform.
set(MODELTEST_DRIVER_SOURCES
  src/platform/headless/driver.cpp
)

set(MODELTEST_SDL_SOURCES
  src/platform/sdl/caps_watch.cpp
  src/platform/sdl/display_geometry.cpp
  src/platform/sdl/keys.cpp
  src/platform/sdl/picture_scaler.cpp
  src/platform/sdl/sdl_platform.cpp
  src/platform/sdl/stop_signals.cpp
  src/platform/sdl/tone_synth.cpp
  src/platform/sdl/window_view.cpp
  src/platform/sdl/x11_lock.cpp
)
if(WIN32)
  list(APPEND MODELTEST_SDL_SOURCES src/platform/sdl/caps_lock_windows.cpp)
endif()

set(MODELTEST_WEB_SOURCES
  src/platform/web/web_keys.cpp
  src/platform/web/web_platform.cpp
  src/platform/web/web_store.cpp
)

# The desktop program's own sources beside its platform.
set(MODELTEST_DESKTOP_MAIN_SOURCES
  src/main.cpp
  src/start_folder.cpp
)

# modeltest_layer_paths(out LIST...): the named lists' sources, absolute.
function(modeltest_layer_paths out)
  set(paths)
  foreach(list_name ${ARGN})
    foreach(source ${${list_name}})
      list(APPEND paths ${MODELTEST_ROOT}/${source})
    endforeach()
  endforeach()
  set(${out} ${paths} PARENT_SCOPE)
endfunction()

# The warning flags of the project's own targets.
function(modeltest_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# modeltest_check_links(TARGET t LIBRARIES lib... SOURCES list...): fails
# the configuration when the target's link closure (its libraries, theirs,
# and so on) holds one of the named libraries, or when a target of that
# closure compiles a source of the named lists itself. Called once every
# target is defined.
function(modeltest_check_links)
  cmake_parse_arguments(PARSE_ARGV 0 check "" "TARGET" "LIBRARIES;SOURCES")
  modeltest_layer_paths(forbidden_sources ${check_SOURCES})
  set(seen)
  set(queue ${check_TARGET})
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(type ${current} TYPE)
    set(libraries)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND libraries ${direct})
      endif()
      get_target_property(sources ${current} SOURCES)
      get_target_property(source_dir ${current} SOURCE_DIR)
      foreach(source ${sources})
        get_filename_component(source ${source} ABSOLUTE BASE_DIR ${source_dir})
        if(source IN_LIST forbidden_sources)
          message(FATAL_ERROR "${check_TARGET} must not compile ${source} (in ${current})")
        endif()
      endforeach()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND libraries ${interface})
    endif()
    # A static library's private links are in its own LINK_LIBRARIES (its
    # interface names them only as $<LINK_ONLY:...>, which is no target).
    foreach(library ${libraries})
      if(library IN_LIST check_LIBRARIES)
        message(FATAL_ERROR "${check_TARGET} must not link ${library} (through ${current})")
      endif()
      list(APPEND queue ${library})
    endforeach()
  endwhile()
endfunction()
