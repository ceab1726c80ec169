# The windows preset: every program built for Windows with mingw-w64 from the same sources as the
# Linux build. Boost, fmt and stb are used from their Debian headers (header-only there); SQLite
# and RE2 are compiled from the sources that cmake/windows/ pins; crypto, TLS, archives and
# Unicode go to what Windows itself has, behind kit's interfaces. Nothing else of the host is seen.
# GCC 12 warns falsely of overlapping copies in inlined string code.
set(QORV_WARNINGS -Wall -Wextra -Werror -Wno-restrict)
set(hostinc ${CMAKE_BINARY_DIR}/hostinc)
file(MAKE_DIRECTORY ${hostinc})
foreach(lib boost fmt stb)
  if(NOT EXISTS ${hostinc}/${lib})
    file(CREATE_LINK /usr/include/${lib} ${hostinc}/${lib} SYMBOLIC)
  endif()
endforeach()
add_library(host_headers INTERFACE)
target_include_directories(host_headers SYSTEM INTERFACE ${hostinc})
target_compile_definitions(host_headers INTERFACE FMT_HEADER_ONLY BOOST_ALL_NO_LIB BOOST_URL_NO_LIB
  _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
target_compile_options(host_headers INTERFACE -ffunction-sections -fdata-sections)
target_link_libraries(host_headers INTERFACE ws2_32 mswsock)

# The names the Linux build links by.
add_library(Boost::json ALIAS host_headers)
add_library(Boost::url ALIAS host_headers)
add_library(fmt::fmt ALIAS host_headers)
# Debian ships stb's implementations only as a Linux library: compiled here, once.
add_library(win_stb STATIC ${PROJECT_SOURCE_DIR}/qorv-win/stb_windows.cpp)
target_link_libraries(win_stb PUBLIC host_headers)
target_compile_options(win_stb PRIVATE -w)
add_library(stb ALIAS win_stb)
add_library(Threads::Threads ALIAS host_headers)
add_library(win_crypto INTERFACE)
target_link_libraries(win_crypto INTERFACE host_headers bcrypt secur32 crypt32 ncrypt)
add_library(OpenSSL::Crypto ALIAS win_crypto)
add_library(OpenSSL::SSL ALIAS win_crypto)
# Archives go to Windows' own tar.exe, Unicode to its ICU, bcrypt to kit's own code.
add_library(deps::archive ALIAS host_headers)
add_library(deps::utf8proc ALIAS host_headers)
add_library(deps::crypt ALIAS host_headers)

set(winsrc ${PROJECT_SOURCE_DIR}/cmake/windows/node_modules)
if(NOT EXISTS ${winsrc}/better-sqlite3/deps/sqlite3/sqlite3.c OR NOT EXISTS ${winsrc}/re2/binding.gyp
   OR NOT EXISTS ${winsrc}/bcrypt/src/blowfish.cc)
  message(FATAL_ERROR "cmake/windows/node_modules is missing: run `make deps`")
endif()

# SQLite's amalgamation as it ships; its version goes into the build log.
set(sqlite_dir ${winsrc}/better-sqlite3/deps/sqlite3)
file(STRINGS ${sqlite_dir}/sqlite3.h sqlite_version REGEX "^#define SQLITE_VERSION +\"")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" sqlite_version "${sqlite_version}")
message(STATUS "SQLite ${sqlite_version} (amalgamation from better-sqlite3)")
add_library(win_sqlite3 STATIC ${sqlite_dir}/sqlite3.c)
target_include_directories(win_sqlite3 SYSTEM PUBLIC ${sqlite_dir})
target_compile_definitions(win_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0
  SQLITE_DEFAULT_FOREIGN_KEYS=0 SQLITE_ENABLE_FTS5 SQLITE_WIN32_NO_ANSI)
target_compile_options(win_sqlite3 PRIVATE -w -O2)
add_library(SQLite::SQLite3 ALIAS win_sqlite3)

# RE2 and the part of Abseil it needs, the source list being the one the package builds itself.
set(re2_dir ${winsrc}/re2)
file(STRINGS ${re2_dir}/binding.gyp re2_lines REGEX "\"vendor/.*\\.cc\"")
set(re2_sources "")
foreach(l ${re2_lines})
  string(REGEX REPLACE ".*\"(vendor/[^\"]*\\.cc)\".*" "\\1" f "${l}")
  list(APPEND re2_sources ${re2_dir}/${f})
endforeach()
# Abseil picks its waiter by platform; the package's list has the Linux one alone.
foreach(w stdcpp win32 pthread sem)
  list(APPEND re2_sources ${re2_dir}/vendor/abseil-cpp/absl/synchronization/internal/${w}_waiter.cc)
endforeach()
list(LENGTH re2_sources re2_count)
file(STRINGS ${re2_dir}/package.json re2_version REGEX "\"version\":")
string(REGEX REPLACE ".*: *\"(.*)\".*" "\\1" re2_version "${re2_version}")
message(STATUS "RE2 from re2 ${re2_version}: ${re2_count} sources")
add_library(win_re2 STATIC ${re2_sources})
target_include_directories(win_re2 SYSTEM PUBLIC ${re2_dir}/vendor/re2 ${re2_dir}/vendor/abseil-cpp)
target_compile_definitions(win_re2 PUBLIC NOMINMAX)
target_compile_options(win_re2 PRIVATE -w -O2)
target_link_libraries(win_re2 PUBLIC dbghelp)
# Abseil's time zone files are never read here (RE2 has no use for them); mingw has no O_NONBLOCK.
set_source_files_properties(${re2_dir}/vendor/abseil-cpp/absl/time/internal/cctz/src/time_zone_info.cc
  PROPERTIES COMPILE_DEFINITIONS O_NONBLOCK=0)
add_library(PkgConfig::RE2 ALIAS win_re2)

# Boost.JSON and Boost.URL are header-only here: this is their one compiled copy.
add_library(boost_json_impl STATIC ${CMAKE_CURRENT_LIST_DIR}/boost_json.cpp)
target_link_libraries(boost_json_impl PUBLIC host_headers)

# What the Linux build finds with pkg-config has a Windows form above or none at all.
function(pkg_check_modules)
endfunction()

# The Blowfish of the bcrypt package (OpenBSD's), under kit's bcrypt (packages/kit/crypto_bcrypt_windows.cpp).
add_library(win_blowfish STATIC ${winsrc}/bcrypt/src/blowfish.cc)
target_include_directories(win_blowfish SYSTEM PUBLIC ${winsrc}/bcrypt/src)
target_compile_options(win_blowfish PRIVATE -w -O2)
file(STRINGS ${winsrc}/bcrypt/package.json bcrypt_version REGEX "\"version\":")
string(REGEX REPLACE ".*: *\"(.*)\".*" "\\1" bcrypt_version "${bcrypt_version}")
message(STATUS "Blowfish from bcrypt ${bcrypt_version}")

function(qorv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  list(FILTER A_SOURCES EXCLUDE REGEX "_(posix|linux)\\.cpp$")
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${QORV_WARNINGS})
  target_link_libraries(${name} PUBLIC host_headers boost_json_impl ${A_LIBS})
endfunction()
# The unit tests are not built here; the target exists so that folders can set its properties.
function(qorv_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC EXCLUDE_FROM_ALL ${A_SOURCES})
endfunction()
# The unit tests of the Windows ports, run under Wine by the end-to-end suite: GoogleTest from
# Debian's sources, compiled here once.
set(gtest_src /usr/src/googletest/googletest)
add_library(win_gtest STATIC ${gtest_src}/src/gtest-all.cc ${gtest_src}/src/gtest_main.cc)
target_include_directories(win_gtest SYSTEM PUBLIC ${gtest_src}/include PRIVATE ${gtest_src})
target_compile_options(win_gtest PRIVATE -w)
target_link_libraries(win_gtest PUBLIC host_headers)
function(qorv_wine_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${QORV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} win_gtest)
  target_link_options(${name} PRIVATE -static)
endfunction()
# Console programs carrying mingw's runtime, so they need no DLL beyond Windows' own.
function(qorv_program target)
  target_link_options(${target} PRIVATE -static -s -Wl,--gc-sections)
endfunction()

file(GLOB_RECURSE QORV_SUBDIRS LIST_DIRECTORIES false RELATIVE ${PROJECT_SOURCE_DIR}
  packages/*/CMakeLists.txt qorv-base/*/CMakeLists.txt vantrel/*/CMakeLists.txt
  qorv-win/CMakeLists.txt qorv-win/*/CMakeLists.txt qorv-desktop/CMakeLists.txt)
list(SORT QORV_SUBDIRS)
foreach(f ${QORV_SUBDIRS})
  if(f MATCHES "node_modules")
    continue()
  endif()
  get_filename_component(d ${f} DIRECTORY)
  add_subdirectory(${d})
endforeach()
