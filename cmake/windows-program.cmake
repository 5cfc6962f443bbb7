# The Windows program: the SDL platform linked statically into one GUI
# program (no console window) that needs only the system's DLLs. No X11,
# no headless driver, no tests: those run on the build machine, and the
# program itself under Wine (tests/windows).
find_package(SDL2 REQUIRED)
program_sources(SDL_SOURCES src/platform/sdl)
add_library(platform_sdl OBJECT ${SDL_SOURCES})
target_link_libraries(platform_sdl PUBLIC console_base SDL2::SDL2-static Threads::Threads)
add_executable(modeltest src/main.cpp src/start_folder.cpp)
link_program(modeltest platform_sdl)
target_link_options(modeltest PRIVATE -static -mwindows)
