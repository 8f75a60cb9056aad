# Every dependency comes from a Debian package; nothing is downloaded.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# Debian's libpython3.11 (never another python3 that may stand earlier on PATH).
# Statically linked by default: the shared library is built as position
# independent code and runs the plug-ins about a fifth slower. The archive is
# not position independent, so programs that host Python are linked as non-PIE
# executables (as Debian's own python3 is), and they export their symbols so
# that extension modules (lib-dynload, dist-packages) find the interpreter.
pkg_check_modules(PYEMBED REQUIRED IMPORTED_TARGET python-3.11-embed)
add_library(tm::python INTERFACE IMPORTED)
target_include_directories(tm::python INTERFACE /usr/include/pybind11)
set(TALLOWMERE_PYTHON_ARCHIVE /usr/lib/python3.11/config-3.11-x86_64-linux-gnu/libpython3.11.a)
if(TALLOWMERE_STATIC_PYTHON AND NOT EXISTS ${TALLOWMERE_PYTHON_ARCHIVE})
  message(WARNING "${TALLOWMERE_PYTHON_ARCHIVE} not found (libpython3.11-dev): linking the shared libpython")
  set(TALLOWMERE_STATIC_PYTHON OFF)
endif()
if(TALLOWMERE_STATIC_PYTHON)
  target_include_directories(tm::python INTERFACE ${PYEMBED_INCLUDE_DIRS})
  # The libraries of the modules built into the archive (zlib, pyexpat), as
  # python3.11-config --ldflags --embed lists them.
  target_link_libraries(tm::python INTERFACE ${TALLOWMERE_PYTHON_ARCHIVE} z expat dl m)
  # The front door never hosts Python: it keeps its small dynamic symbol table.
  target_link_options(tm::python INTERFACE -no-pie
    $<$<NOT:$<STREQUAL:$<TARGET_PROPERTY:NAME>,tallowmere>>:-Wl,--export-dynamic>)
else()
  target_link_libraries(tm::python INTERFACE PkgConfig::PYEMBED)
endif()

pkg_check_modules(POPPLER REQUIRED IMPORTED_TARGET poppler-cpp)
add_library(tm::poppler ALIAS PkgConfig::POPPLER)

# yaml-cpp and pugixml are linked from their archives where Debian ships them,
# which spares the dynamic loader two more libraries at every start.
function(tallowmere_prefer_archive target prefix module archive)
  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${module})
  find_library(TALLOWMERE_${prefix}_ARCHIVE ${archive} HINTS ${${prefix}_LIBRARY_DIRS})
  if(TALLOWMERE_${prefix}_ARCHIVE)
    add_library(${target} INTERFACE IMPORTED)
    target_include_directories(${target} INTERFACE ${${prefix}_INCLUDE_DIRS})
    target_link_libraries(${target} INTERFACE ${TALLOWMERE_${prefix}_ARCHIVE})
  else()
    add_library(${target} ALIAS PkgConfig::${prefix})
  endif()
endfunction()
tallowmere_prefer_archive(tm::yaml YAMLCPP yaml-cpp libyaml-cpp.a)
tallowmere_prefer_archive(tm::pugixml PUGIXML pugixml libpugixml.a)

pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
add_library(tm::xlsxwriter ALIAS PkgConfig::XLSXWRITER)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
add_library(tm::zip ALIAS PkgConfig::LIBZIP)

pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
add_library(tm::pcre2 ALIAS PkgConfig::PCRE2)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
add_library(tm::icu ALIAS PkgConfig::ICU)
find_package(nlohmann_json REQUIRED)

# The review console's HTTP server. Debian builds cpp-httplib as a shared
# library with OpenSSL, zlib and Brotli, and its header declares what those
# settings change, so its own compile flags come along. Only the review
# program links it: loading it with libssl and libcrypto costs tens of
# milliseconds at start-up. libcrypto also gives the page's script hashes.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
add_library(tm::httplib INTERFACE IMPORTED)
target_link_libraries(tm::httplib INTERFACE PkgConfig::HTTPLIB PkgConfig::LIBCRYPTO)

if(TALLOWMERE_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TALLOWMERE_BENCH)
  find_package(benchmark REQUIRED)
endif()
