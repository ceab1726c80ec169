# The windows preset: every Windows source compiled with mingw-w64, so Windows code cannot rot
# unseen on a Linux machine. Nothing is linked or run; the Windows programs add their targets
# below.
file(GLOB_RECURSE QORV_WINDOWS_SOURCES LIST_DIRECTORIES false RELATIVE ${PROJECT_SOURCE_DIR}
  packages/*_windows.cpp qorv-base/*_windows.cpp vantrel/*_windows.cpp qorv-win/*_windows.cpp
  qorv-desktop/*_windows.cpp)
list(FILTER QORV_WINDOWS_SOURCES EXCLUDE REGEX "node_modules|^build/")
# The installer and the launcher build their Windows sources into real programs below.
list(FILTER QORV_WINDOWS_SOURCES EXCLUDE REGEX "^qorv-win/")
add_library(qorv_windows_sources OBJECT ${QORV_WINDOWS_SOURCES})
target_include_directories(qorv_windows_sources PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(qorv_windows_sources PRIVATE -Wall -Wextra -Werror)
target_compile_definitions(qorv_windows_sources PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

# The Windows programs: the installer and the launcher, linked. Boost, fmt and stb are used from
# their Debian headers (header-only there); nothing else of the host is seen.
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
target_compile_definitions(host_headers INTERFACE FMT_HEADER_ONLY BOOST_ALL_NO_LIB _WIN32_WINNT=0x0A00 UNICODE _UNICODE)
# The names the Linux build links by.
add_library(Boost::json ALIAS host_headers)
add_library(fmt::fmt ALIAS host_headers)
add_library(stb ALIAS host_headers)

function(qorv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${QORV_WARNINGS})
  target_link_libraries(${name} PUBLIC host_headers ${A_LIBS})
endfunction()
function(qorv_test)
endfunction()

# The part of kit that the installer uses, and Boost.JSON's implementation, compiled once.
qorv_library(kit SOURCES packages/kit/error.cpp packages/kit/paths.cpp)
qorv_library(boost_json_impl SOURCES cmake/boost_json.cpp)

foreach(d packages/i18n qorv-win/locales qorv-win/launcher qorv-win)
  add_subdirectory(${d})
endforeach()


# The logins vault, cards and fill compile for Windows too; their cryptography is kit's.
add_library(qorv_secrets_windows OBJECT qorv-base/internal/secrets/vault.cpp qorv-base/internal/secrets/desk.cpp
  qorv-base/internal/secrets/fill.cpp)
target_include_directories(qorv_secrets_windows PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(qorv_secrets_windows PRIVATE ${QORV_WARNINGS})
target_link_libraries(qorv_secrets_windows PRIVATE host_headers)
