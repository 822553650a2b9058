# Running the Windows test programs under Wine when the build is a cross build on a Unix host.
#
# Every such test gets the build's private prefix (VEXA_WINEPREFIX) and requires the fixture test
# "wine_prefix", which boots that prefix first, so that a plain `ctest` works in a fresh build tree.
# On Windows, or in a native build, vexa_wine_tests() does nothing and the tests run as they are.

if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR AND CMAKE_HOST_UNIX)
  set(VEXA_WINE_TESTS ON)
else()
  set(VEXA_WINE_TESTS OFF)
endif()

if(VEXA_WINE_TESTS)
  set(VEXA_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH
      "Wine prefix of this build's tests; kept inside the build tree")
  add_test(NAME wine_prefix COMMAND "${PROJECT_SOURCE_DIR}/tools/wine-prefix" "${VEXA_WINEPREFIX}")
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP vexa_wine TIMEOUT 300)
endif()

# Marks the given tests as Windows programs that run under Wine.
function(vexa_wine_tests)
  if(NOT VEXA_WINE_TESTS)
    return()
  endif()
  set_tests_properties(${ARGN} PROPERTIES
    FIXTURES_REQUIRED vexa_wine
    ENVIRONMENT "VEXA_WINEPREFIX=${VEXA_WINEPREFIX}")
endfunction()
