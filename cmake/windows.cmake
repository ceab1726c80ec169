# The Windows build: the programs that run on Windows and what they use, cross-compiled. Boost,
# fmt and stb are used from their Debian headers (header-only there); nothing else of the host
# is seen.
# GCC 12 warns falsely of overlapping copies in inlined string code at -O3.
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
# Aliases under the names the Linux build uses.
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

# The part of kit that the Windows programs use.
qorv_library(kit SOURCES packages/kit/error.cpp packages/kit/paths.cpp)
# Boost.JSON's implementation, compiled once.
qorv_library(boost_json_impl SOURCES cmake/boost_json.cpp)

foreach(d packages/i18n qorv-win/locales qorv-win/launcher qorv-win)
  add_subdirectory(${d})
endforeach()
