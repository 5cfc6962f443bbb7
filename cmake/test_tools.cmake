# The programs some tests run (a virtual X server, Wine, a browser,
# PostgreSQL, HAProxy, debootstrap...). A test is registered only where its
# programs are installed, so that a tree for the desktop program alone
# configures on a machine that has none of them; scripts/test.sh installs
# them all before it configures, and so registers every test.

# modeltest_find_tools(RESULT TESTS what TOOLS program... [PATHS dir...]):
# RESULT is TRUE when every program is found (a name on the PATH, or in
# one of the PATHS, or an absolute path), FALSE otherwise, with a status
# line that names the programs missing and the tests left out.
# Each program's path is kept in the cache entry MODELTEST_TOOL_<NAME>
# (pg_createcluster: MODELTEST_TOOL_PG_CREATECLUSTER).
function(modeltest_find_tools result)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TESTS" "TOOLS;PATHS")
  set(missing)
  foreach(tool ${arg_TOOLS})
    get_filename_component(name ${tool} NAME)
    string(MAKE_C_IDENTIFIER "${name}" id)
    string(TOUPPER "${id}" id)
    set(var MODELTEST_TOOL_${id})
    # find_program looks again while the entry is NOTFOUND, so a program
    # installed since the last configure is found; a path found before
    # whose program has gone is looked for again too.
    if(${var} AND NOT EXISTS "${${var}}")
      unset(${var} CACHE)
    endif()
    if(IS_ABSOLUTE "${tool}")
      get_filename_component(dir ${tool} DIRECTORY)
      find_program(${var} ${name} PATHS ${dir} NO_DEFAULT_PATH)
    else()
      find_program(${var} ${name} PATHS ${arg_PATHS} /usr/sbin /sbin)
    endif()
    mark_as_advanced(${var})
    if(NOT ${var})
      list(APPEND missing ${name})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " names)
    message(STATUS "Left out: ${arg_TESTS} (not installed: ${names}; scripts/test.sh installs them)")
    set(${result} FALSE PARENT_SCOPE)
  else()
    set(${result} TRUE PARENT_SCOPE)
  endif()
endfunction()
