# Builds the release zip, unpacks it into a fresh folder, checks what it holds, runs vexa.exe from
# there and reads its version resource back.
function(fail)
  message(FATAL_ERROR "package: ${ARGN}")
endfunction()

execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP WORKING_DIRECTORY ${BUILD_DIR}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  fail("cpack failed: ${out}")
endif()
set(zip ${BUILD_DIR}/vexa-${VERSION}-win64.zip)
if(NOT EXISTS ${zip})
  fail("${zip} was not made")
endif()

# A fresh folder on the Windows side: inside the prefix's C: drive under Wine, a temporary one
# elsewhere.
if(PREFIX)
  string(RANDOM LENGTH 8 tag)
  set(dest ${PREFIX}/drive_c/vexa-package-${tag})
else()
  set(dest ${BUILD_DIR}/package-check)
endif()
file(REMOVE_RECURSE ${dest})
file(MAKE_DIRECTORY ${dest})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${dest} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  fail("cannot unpack ${zip}")
endif()

file(GLOB entries RELATIVE ${dest} ${dest}/*)
list(SORT entries)
if(NOT entries STREQUAL "README.txt;vexa-report.schema.json;vexa.exe")
  fail("the zip holds '${entries}', expected README.txt, vexa-report.schema.json and vexa.exe")
endif()
file(READ ${dest}/README.txt readme HEX)
string(REGEX MATCHALL "0a" lfs "${readme}")
string(REGEX MATCHALL "0d0a" crlfs "${readme}")
list(LENGTH lfs nlf)
list(LENGTH crlfs ncrlf)
if(nlf EQUAL 0 OR NOT nlf EQUAL ncrlf)
  fail("README.txt must end every line with CR LF (${ncrlf} of ${nlf})")
endif()

# README.txt is the operators' README, and nothing in it is for the people who build vexa.
file(READ ${dest}/README.txt readme)
file(READ ${README_SOURCE} source)
string(REPLACE "\r\n" "\n" readme "${readme}")
string(REPLACE "\r\n" "\n" source "${source}")
if(NOT readme STREQUAL source)
  fail("README.txt is not ${README_SOURCE}")
endif()
foreach(heading "## Usage" "## Exit status" "## The exclusion file" "## Diagnostics"
                "## Running it on many servers")
  string(FIND "${readme}" "\n${heading}" at)
  if(at EQUAL -1)
    fail("README.txt has no section '${heading}'")
  endif()
endforeach()
string(TOLOWER "${readme}" lower)
foreach(developer_text "tools/" "cmake" "cpack" "ctest" "bash " "bench" "test-all" "wine"
                       "debian" "apt-get" "mingw" "developers.md" "readme.md" "src/" ".cpp"
                       "googletest")
  string(FIND "${lower}" "${developer_text}" at)
  if(NOT at EQUAL -1)
    string(SUBSTRING "${readme}" ${at} 60 context)
    fail("README.txt holds build or developer text '${developer_text}': ${context}")
  endif()
endforeach()

# vexa.exe imports only what every run needs: the COM and OLE calls and StrStrIW are looked up
# when first used, so a run does not load user32 and gdi32 with them; so is the random source
# that names the exclusion file's temporary.
if(OBJDUMP)
  execute_process(COMMAND ${OBJDUMP} -p ${dest}/vexa.exe RESULT_VARIABLE rc OUTPUT_VARIABLE headers)
  if(NOT rc EQUAL 0)
    fail("${OBJDUMP} cannot read vexa.exe")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${headers}")
  string(REPLACE "DLL Name: " "" imports "${imports}")
  string(TOLOWER "${imports}" imports)
  list(SORT imports)
  if(NOT imports STREQUAL "advapi32.dll;kernel32.dll;msvcrt.dll")
    fail("vexa.exe imports '${imports}', expected advapi32.dll, kernel32.dll and msvcrt.dll")
  endif()
endif()

# vexa.exe alone: no runtime DLL beside it, and it starts and prints its usage.
execute_process(COMMAND ${EMULATOR} ${dest}/vexa.exe INPUT_FILE /dev/null
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT out MATCHES "vexa - Kill a list of processes by name or PID")
  fail("vexa.exe from the zip did not run: ${rc} ${out} ${err}")
endif()
if(NOT rc EQUAL 255 AND NOT rc EQUAL -1)
  fail("vexa.exe without arguments exited with ${rc}")
endif()

execute_process(COMMAND ${EMULATOR} ${VERINFO} ${dest}/vexa.exe INPUT_FILE /dev/null
                RESULT_VARIABLE rc OUTPUT_VARIABLE info ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("no version resource: ${err}")
endif()
string(REPLACE "\r" "" info "${info}")
foreach(expected
    "FixedFileVersion=${VERSION}.0"
    "FileDescription=Kill a list of processes by name or PID"
    "FileVersion=${VERSION}"
    "ProductName=vexa"
    "ProductVersion=${VERSION}"
    "OriginalFilename=vexa.exe"
    "Manifest=yes")
  string(FIND "${info}" "${expected}\n" at)
  if(at EQUAL -1)
    fail("version resource lacks '${expected}':\n${info}")
  endif()
endforeach()
file(REMOVE_RECURSE ${dest})
message(STATUS "package: ${zip} unpacked and checked")
