# Adds tools/release (tandril-release and its tests) to a build of the main
# project until the top-level CMakeLists.txt adds it itself:
#   cmake -S . -B build/x -DCMAKE_PROJECT_INCLUDE=$PWD/packaging/cmake/release-tool.cmake
# Included right after project(); the folder is added once the top-level file is
# done, so every library it links exists by then.
function(_tandril_add_release_tool)
  if(NOT TARGET tandril-release)
    # A deferred call may not add a folder: the file is read as part of the top level.
    include(${CMAKE_SOURCE_DIR}/tools/release/CMakeLists.txt)
  endif()
endfunction()
if(CMAKE_PROJECT_NAME STREQUAL "tandril" AND NOT WIN32)
  cmake_language(DEFER CALL _tandril_add_release_tool)
endif()
