# How libraries and test binaries are declared, the same way for the Linux and
# the Windows build.

# tandril_platform_sources(var sources...): the sources for the system being
# built for. name_posix.cpp is the Linux implementation of an interface and
# name_win32.cpp the Windows one; the other system's files are left out.
function(tandril_platform_sources var)
  set(sources ${ARGN})
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix(_test)?\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win32(_test)?\\.cpp$")
  endif()
  set(${var} ${sources} PARENT_SCOPE)
endfunction()

# tandril_library(name sources...): the library of a folder of src/, with its
# platform sources picked as above. Its users include "folder/header.h".
function(tandril_library name)
  tandril_platform_sources(sources ${ARGN})
  add_library(${name} ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()

# tandril_add_tests(name SOURCES... LIBS... [WINE] [WINE_SOURCES...] [WINE_LIBS...]
#                   [WINE_ENVIRONMENT...]): one GoogleTest binary registered with CTest.
#
# On Linux every test of the binary is a CTest entry of its own.
#
# The Windows build builds only binaries marked WINE (or given WINE_SOURCES)
# and runs each under Wine as one CTest entry labelled "wine": every Wine start
# costs a little. WINE_SOURCES are the sources built there when that is fewer
# than SOURCES: the others start a simulator or an HTTP test server inside the
# test process, and cpp-httplib has no MinGW build. WINE_LIBS replace LIBS
# there; WINE_ENVIRONMENT is the environment of the run under Wine.
function(tandril_add_tests name)
  cmake_parse_arguments(T "WINE" "" "SOURCES;LIBS;WINE_SOURCES;WINE_LIBS;WINE_ENVIRONMENT" ${ARGN})
  if(WIN32)
    if(NOT T_WINE AND NOT T_WINE_SOURCES)
      return()
    endif()
    if(T_WINE_SOURCES)
      set(T_SOURCES ${T_WINE_SOURCES})
    endif()
    if(T_WINE_LIBS)
      set(T_LIBS ${T_WINE_LIBS})
    endif()
  endif()
  tandril_platform_sources(sources ${T_SOURCES})
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tandril_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  if(WIN32)
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS wine)
    if(T_WINE_ENVIRONMENT)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_WINE_ENVIRONMENT}")
    endif()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()
