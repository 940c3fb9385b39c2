# Third-party libraries of the Windows build, all linked statically: SQLite,
# yaml-cpp and curl (TLS through Schannel) built from Debian's source packages by
# scripts/windows-deps.sh, zlib from libz-mingw-w64-dev, fmt (header-only) and
# nlohmann-json from the Linux packages' headers, GoogleTest from its sources.
# No OpenSSL and no simdjson: digests, random numbers, credentials and trust come
# from Windows itself, and order pages are read with the general reader.
set(TANDRIL_MINGW_DEPS "" CACHE PATH "Folder of the MinGW builds of SQLite, yaml-cpp and curl (scripts/windows-deps.sh)")
if(NOT EXISTS "${TANDRIL_MINGW_DEPS}/key.txt")
  message(FATAL_ERROR "TANDRIL_MINGW_DEPS does not name a dependency folder: run scripts/windows-deps.sh and pass its last line")
endif()

find_package(Threads REQUIRED)

# Only the header libraries' own folders go on the include path, through links,
# so that no glibc header can shadow a MinGW one.
set(_third_party ${CMAKE_BINARY_DIR}/third_party_include)
file(MAKE_DIRECTORY ${_third_party})
foreach(dir fmt nlohmann)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/deps.sh")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${_third_party}/${dir} SYMBOLIC)
endforeach()
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_third_party}
                                          INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_third_party})

function(tandril_mingw_import target lib)
  add_library(${target} STATIC IMPORTED)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${lib}
                                             INTERFACE_INCLUDE_DIRECTORIES ${TANDRIL_MINGW_DEPS}/include)
endfunction()
add_library(ZLIB::ZLIB STATIC IMPORTED)
set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION /usr/x86_64-w64-mingw32/lib/libz.a)
tandril_mingw_import(SQLite::SQLite3 ${TANDRIL_MINGW_DEPS}/lib/libsqlite3.a)
tandril_mingw_import(yaml-cpp::yaml-cpp ${TANDRIL_MINGW_DEPS}/lib/libyaml-cpp.a)
tandril_mingw_import(CURL::libcurl ${TANDRIL_MINGW_DEPS}/lib/libcurl.a)
# Schannel, the certificate store and Winsock.
set_target_properties(CURL::libcurl PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "ZLIB::ZLIB;ws2_32;winmm;crypt32;secur32;bcrypt;advapi32;iphlpapi")

# Qt for Windows (the desktop side): qtbase only, static, built from Debian's
# source by scripts/windows-qt.sh; its moc, rcc and uic are the host's (the same
# 6.4.2). No QtSvg: the images are rendered to PNG at build time.
if(TANDRIL_WITH_GUI)
  set(TANDRIL_MINGW_QT "" CACHE PATH "Prefix of Qt for Windows (the last line of scripts/windows-qt.sh)")
  if(NOT EXISTS "${TANDRIL_MINGW_QT}/lib/cmake/Qt6/Qt6Config.cmake")
    message(FATAL_ERROR "The Windows desktop side needs Qt for Windows: pass TANDRIL_MINGW_QT, the last line of "
                        "scripts/windows-qt.sh (or configure with -DTANDRIL_WITH_GUI=OFF)")
  endif()
  # Found under its own root, like the MinGW files; the host tools under /usr.
  list(PREPEND CMAKE_FIND_ROOT_PATH ${TANDRIL_MINGW_QT})
  list(PREPEND CMAKE_PREFIX_PATH ${TANDRIL_MINGW_QT})
  set(QT_HOST_PATH /usr CACHE PATH "")
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
  find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Test OpenGL OpenGLWidgets)
endif()

# No MinGW package of GoogleTest: built from the sources libgtest-dev installs.
if(TANDRIL_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
