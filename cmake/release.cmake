# Makes the release from a Release build, in OUT:
#   vexa-<version>-win64.zip          vexa.exe (stripped), README.txt, LICENSE.txt,
#                                     THIRD-PARTY-NOTICES.txt, vexa-report.schema.json
#   vexa-<version>-win64-symbols.zip  vexa.exe.debug, the symbols that read a crash of it
#   SHA256SUMS                        the SHA-256 of both, as sha256sum -c reads them
#
# The same sources give the same bytes in any folder at any time: the time is SOURCE_DATE_EPOCH
# or else the time of the source tree's last commit, and it is the PE time stamp and the time of
# every member of the zips, which hold them in a fixed order with fixed permissions and no owner.
#
# With VEXA_SIGN_PKCS12 set in the environment, vexa.exe is signed before it is packed (see
# tools/sign).
foreach(var EXE README LICENSE NOTICES SCHEMA OUT VERSION OBJCOPY PYTHON SOURCE_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "release: ${var} is not set")
  endif()
endforeach()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  # The sources' own checkout only: a copy of them inside another repository has no commit.
  execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse --show-toplevel
                  RESULT_VARIABLE rc OUTPUT_VARIABLE top ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" here)
    if(top STREQUAL here)
      execute_process(COMMAND git -C ${SOURCE_DIR} log -1 --format=%ct
                      RESULT_VARIABLE rc OUTPUT_VARIABLE epoch ERROR_QUIET
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
    else()
      set(rc 1)
    endif()
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "release: ${SOURCE_DIR} is not a git checkout; set SOURCE_DATE_EPOCH "
                        "to the time of its sources (seconds since 1970)")
  endif()
endif()
# Zip stores times from 1980 on, and the PE header in 32 bits.
if(NOT epoch MATCHES "^[0-9]+$" OR epoch LESS 315532800 OR epoch GREATER 4294967295)
  message(FATAL_ERROR "release: SOURCE_DATE_EPOCH '${epoch}' is not a time from 1980 to 2106 "
                      "in seconds since 1970")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "release: ${command} failed (${rc}):\n${out}")
  endif()
endfunction()

set(name vexa-${VERSION}-win64)
set(stage ${OUT}/${name})
set(symbols ${OUT}/${name}-symbols)
file(REMOVE_RECURSE ${stage} ${symbols} ${OUT}/${name}.zip ${OUT}/${name}-symbols.zip
     ${OUT}/SHA256SUMS)
file(MAKE_DIRECTORY ${stage} ${symbols})

# The symbols first, stamped before the executable names them by their CRC.
run(${OBJCOPY} --only-keep-debug ${EXE} ${symbols}/vexa.exe.debug)
run(${PYTHON} ${SOURCE_DIR}/tools/pe-stamp ${epoch} ${symbols}/vexa.exe.debug)
run(${OBJCOPY} --strip-all --add-gnu-debuglink=${symbols}/vexa.exe.debug ${EXE}
    ${stage}/vexa.exe)
run(${PYTHON} ${SOURCE_DIR}/tools/pe-stamp ${epoch} ${stage}/vexa.exe)
if(DEFINED ENV{VEXA_SIGN_PKCS12} AND NOT "$ENV{VEXA_SIGN_PKCS12}" STREQUAL "")
  run(${SOURCE_DIR}/tools/sign ${stage}/vexa.exe)
  message(STATUS "release: vexa.exe signed with $ENV{VEXA_SIGN_PKCS12}")
endif()

file(COPY_FILE ${README} ${stage}/README.txt)
file(COPY_FILE ${SCHEMA} ${stage}/vexa-report.schema.json)
foreach(text LICENSE NOTICES)
  get_filename_component(base ${${text}} NAME_WE)
  execute_process(COMMAND ${CMAKE_COMMAND} -DIN=${${text}} -DOUT=${stage}/${base}.txt
                  -P ${CMAKE_CURRENT_LIST_DIR}/crlf.cmake)
endforeach()

function(pack dir zip)
  file(GLOB members RELATIVE ${dir} ${dir}/*)
  list(SORT members)
  run(${PYTHON} ${SOURCE_DIR}/tools/pack-zip ${epoch} ${zip} ${dir} ${members})
endfunction()
pack(${stage} ${OUT}/${name}.zip)
pack(${symbols} ${OUT}/${name}-symbols.zip)

set(sums "")
foreach(zip ${name}.zip ${name}-symbols.zip)
  file(SHA256 ${OUT}/${zip} hash)
  string(APPEND sums "${hash}  ${zip}\n")
endforeach()
file(WRITE ${OUT}/SHA256SUMS "${sums}")
message(STATUS "release: ${OUT}/${name}.zip, ${name}-symbols.zip and SHA256SUMS")
