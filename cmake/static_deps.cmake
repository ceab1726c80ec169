# The third-party libraries as static archives (QORV_STATIC_DEPS): a command such as
# `qorv-base version` then starts without loading and relocating a dozen shared libraries. Each
# archive comes with what it needs itself (pkg-config --static), as shared or static libraries.
# Targets link the names below (deps::archive, deps::utf8proc, deps::crypt); the imported targets
# of CMake's find modules are pointed at the archives.

function(qorv_static_archive var name)
  find_library(${var} NAMES lib${name}.a REQUIRED)
endfunction()

foreach(lib ssl crypto archive nettle lzma zstd lz4 bz2 z xml2 icuuc icudata utf8proc crypt re2 sqlite3)
  qorv_static_archive(QORV_A_${lib} ${lib})
endforeach()

# libarchive's writer registry pulls in every writer, xar's with libxml2 and so ICU.
add_library(deps::archive INTERFACE IMPORTED GLOBAL)
set_target_properties(deps::archive PROPERTIES INTERFACE_LINK_LIBRARIES
  "${QORV_A_archive};${QORV_A_nettle};${QORV_A_xml2};${QORV_A_icuuc};${QORV_A_icudata};${QORV_A_lzma};${QORV_A_zstd};${QORV_A_lz4};${QORV_A_bz2};${QORV_A_z};Threads::Threads;m;${CMAKE_DL_LIBS}")
add_library(deps::utf8proc INTERFACE IMPORTED GLOBAL)
set_target_properties(deps::utf8proc PROPERTIES INTERFACE_LINK_LIBRARIES "${QORV_A_utf8proc}")
add_library(deps::crypt INTERFACE IMPORTED GLOBAL)
set_target_properties(deps::crypt PROPERTIES INTERFACE_LINK_LIBRARIES "${QORV_A_crypt}")

set_target_properties(OpenSSL::Crypto PROPERTIES IMPORTED_LOCATION "${QORV_A_crypto}"
  INTERFACE_LINK_LIBRARIES "Threads::Threads;${CMAKE_DL_LIBS}")
set_target_properties(OpenSSL::SSL PROPERTIES IMPORTED_LOCATION "${QORV_A_ssl}")
set_target_properties(PkgConfig::RE2 PROPERTIES INTERFACE_LINK_LIBRARIES "${QORV_A_re2};Threads::Threads")
set_target_properties(SQLite::SQLite3 PROPERTIES IMPORTED_LOCATION "${QORV_A_sqlite3}"
  INTERFACE_LINK_LIBRARIES "${QORV_A_z};m;Threads::Threads;${CMAKE_DL_LIBS}")

add_library(qorv_fmt STATIC ${CMAKE_CURRENT_LIST_DIR}/fmt/fmt.cpp)
add_library(fmt::fmt ALIAS qorv_fmt)

# The programs also carry the C++ runtime, and their relative relocations packed. What nothing
# reaches is left out (every archive member that one symbol pulls in brings all of its tables,
# each a page to relocate and a fault at every start).
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" QORV_HAS_RELR)
add_compile_options(-ffunction-sections -fdata-sections)
function(qorv_program target)
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections)
  if(QORV_HAS_RELR)
    target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
  endif()
endfunction()
