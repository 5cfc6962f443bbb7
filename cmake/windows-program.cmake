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
target_link_options(modeltest PRIVATE -static -mwindows)
