# The windows preset: every Windows source compiled with mingw-w64, so Windows code cannot rot
# unseen on a Linux machine. Nothing is linked or run; the Windows programs add their targets
# below.
file(GLOB_RECURSE QORV_WINDOWS_SOURCES LIST_DIRECTORIES false RELATIVE ${PROJECT_SOURCE_DIR}
  packages/*_windows.cpp qorv-base/*_windows.cpp vantrel/*_windows.cpp qorv-win/*_windows.cpp
  qorv-desktop/*_windows.cpp)
list(FILTER QORV_WINDOWS_SOURCES EXCLUDE REGEX "node_modules|^build/")
add_library(qorv_windows_sources OBJECT ${QORV_WINDOWS_SOURCES})
target_include_directories(qorv_windows_sources PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(qorv_windows_sources PRIVATE -Wall -Wextra -Werror)
target_compile_definitions(qorv_windows_sources PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
