# Locates what the build takes from the machine: the minizip sources fetched by
# scripts/setup, zlib, the JDK (jni.h and the tools that build the Java fixtures), and
# on the Windows build Wine and the GoogleTest sources.

set(CARTON_ZLIB_SOURCE_DIR "${CMAKE_SOURCE_DIR}/third_party/zlib-src" CACHE PATH
    "zlib source tree whose contrib/minizip the build compiles (scripts/setup fetches it)")
set(MINIZIP_DIR "${CARTON_ZLIB_SOURCE_DIR}/contrib/minizip")
if(NOT EXISTS "${MINIZIP_DIR}/unzip.c")
  message(FATAL_ERROR "minizip sources not found in ${MINIZIP_DIR}: run scripts/setup")
endif()

# JDK 17 from Debian: its jni.h for the JVM host, javac/jar/jlink for the fixtures.
set(_jdk_guess "")
foreach(_cand /usr/lib/jvm/java-17-openjdk-amd64 /usr/lib/jvm/java-17-openjdk-arm64)
  if(EXISTS "${_cand}/include/jni.h" AND NOT _jdk_guess)
    set(_jdk_guess "${_cand}")
  endif()
endforeach()
set(CARTON_JDK_HOME "${_jdk_guess}" CACHE PATH "JDK 17 home (jni.h, javac, jar, jlink)")
if(NOT EXISTS "${CARTON_JDK_HOME}/include/jni.h")
  message(FATAL_ERROR "JDK 17 not found (set CARTON_JDK_HOME): run scripts/setup")
endif()
# jni_md.h of the Linux JDK also describes Windows x64: jint is int, jlong is long long
# outside _LP64, and the calling convention is the only one x64 has.
set(JNI_INCLUDE_DIRS "${CARTON_JDK_HOME}/include" "${CARTON_JDK_HOME}/include/linux")
set(CARTON_JAVAC "${CARTON_JDK_HOME}/bin/javac")
set(CARTON_JAR "${CARTON_JDK_HOME}/bin/jar")
set(CARTON_JLINK "${CARTON_JDK_HOME}/bin/jlink")

if(WIN32)
  # The static archive, so that the launcher imports no zlib1.dll.
  find_library(ZLIB_LIBRARY NAMES libz.a REQUIRED)
endif()
find_package(ZLIB REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

if(WIN32)
  find_program(CARTON_WINE NAMES wine wine64 REQUIRED)
  set(CARTON_WINE_PREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  # Every Windows test runs under Wine with a prefix that lives in the build directory.
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/scripts/wine-run;${CARTON_WINE_PREFIX}")
  set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for MinGW")
else()
  find_package(GTest REQUIRED)
endif()

# Updates: Ed25519 and SHA-256 from libsodium, the feed's JSON read by nlohmann's parser, HTTP
# from libcurl natively and from WinHTTP (a system library) on Windows.
find_path(CARTON_NLOHMANN_JSON nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
# The header alone, copied out of the host's include folder, so that MinGW sees no glibc header.
file(COPY "${CARTON_NLOHMANN_JSON}/nlohmann" DESTINATION "${CMAKE_BINARY_DIR}/json-include")
set(CARTON_JSON_INCLUDE_DIR "${CMAKE_BINARY_DIR}/json-include")
if(WIN32)
  set(CARTON_SODIUM_DIR "${CMAKE_SOURCE_DIR}/third_party/libsodium-mingw" CACHE PATH
      "libsodium built for MinGW (scripts/setup builds it)")
  if(NOT EXISTS "${CARTON_SODIUM_DIR}/lib/libsodium.a")
    message(FATAL_ERROR "libsodium for MinGW not found in ${CARTON_SODIUM_DIR}: run scripts/setup")
  endif()
  add_library(carton_sodium STATIC IMPORTED)
  set_target_properties(carton_sodium PROPERTIES IMPORTED_LOCATION "${CARTON_SODIUM_DIR}/lib/libsodium.a"
                        INTERFACE_INCLUDE_DIRECTORIES "${CARTON_SODIUM_DIR}/include"
                        INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
  target_link_libraries(carton_sodium INTERFACE advapi32)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  add_library(carton_sodium INTERFACE)
  target_link_libraries(carton_sodium INTERFACE PkgConfig::SODIUM)
  find_package(CURL REQUIRED)
endif()
