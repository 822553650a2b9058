# Builds the release (the preset release, target release) twice, from copies of the sources in two
# folders of different depth, and checks that both give the same bytes; then unpacks the zip into
# a fresh folder, checks what it holds, runs vexa.exe from there and reads its version resource
# back; then signs it with a throwaway certificate and verifies the signature.
function(fail)
  message(FATAL_ERROR "package: ${ARGN}")
endfunction()

foreach(tool PYTHON OSSLSIGNCODE OPENSSL OBJDUMP)
  if(NOT ${tool})
    fail("${tool} was not found: run tools/install-deps")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    fail("${what} failed (${rc}):\n${out}")
  endif()
endfunction()

# The time of the release: the commit's, as the release target takes it from git; the copies
# have no git, so they are given it.
execute_process(COMMAND git -C ${SOURCE_DIR} log -1 --format=%ct RESULT_VARIABLE rc
                OUTPUT_VARIABLE epoch ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  set(epoch 1767225600)
endif()

set(work ${BUILD_DIR}/package-test)
file(REMOVE_RECURSE ${work})
set(trees ${work}/one ${work}/a-second/and-deeper/folder)
file(GLOB top RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
list(REMOVE_ITEM top build .git)
foreach(tree ${trees})
  file(MAKE_DIRECTORY ${tree}/vexa)
  foreach(entry ${top})
    file(COPY ${SOURCE_DIR}/${entry} DESTINATION ${tree}/vexa)
  endforeach()
endforeach()
foreach(tree ${trees})
  run("configuring the release in ${tree}"
      ${CMAKE_COMMAND} -S ${tree}/vexa -B ${tree}/build --preset release)
  run("building the release in ${tree}"
      ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
      ${CMAKE_COMMAND} --build ${tree}/build --target release -j 4)
endforeach()

set(name vexa-${VERSION}-win64)
list(GET trees 0 first)
list(GET trees 1 second)
set(dist ${first}/build/dist)
foreach(file ${name}.zip ${name}-symbols.zip SHA256SUMS ${name}/vexa.exe)
  if(NOT EXISTS ${dist}/${file})
    fail("the release target made no ${file}")
  endif()
  file(SHA256 ${dist}/${file} one)
  file(SHA256 ${second}/build/dist/${file} two)
  if(NOT one STREQUAL two)
    fail("${file} differs between the builds in ${first} and ${second}")
  endif()
endforeach()

# Without git and without SOURCE_DATE_EPOCH there is no time to give the release: it says so
# and leaves no package behind.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=SOURCE_DATE_EPOCH
                ${CMAKE_COMMAND} --build ${second}/build --target release
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0 OR NOT out MATCHES "set SOURCE_DATE_EPOCH")
  fail("a release without a time did not fail with its message (${rc}):\n${out}")
endif()

# SHA256SUMS names both zips, as sha256sum -c reads it.
file(SHA256 ${dist}/${name}.zip zip_hash)
file(SHA256 ${dist}/${name}-symbols.zip symbols_hash)
file(READ ${dist}/SHA256SUMS sums)
if(NOT sums STREQUAL "${zip_hash}  ${name}.zip\n${symbols_hash}  ${name}-symbols.zip\n")
  fail("SHA256SUMS does not hold the hashes of the zips:\n${sums}")
endif()

# A fresh folder on the Windows side: inside the prefix's C: drive under Wine, a temporary one
# elsewhere.
if(PREFIX)
  string(RANDOM LENGTH 8 tag)
  set(dest ${PREFIX}/drive_c/vexa-package-${tag})
else()
  set(dest ${work}/unpacked)
endif()
function(unpack zip into)
  file(REMOVE_RECURSE ${into})
  file(MAKE_DIRECTORY ${into})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${into}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("cannot unpack ${zip}")
  endif()
endfunction()
unpack(${dist}/${name}.zip ${dest})
set(exe ${dest}/vexa.exe)

file(GLOB entries RELATIVE ${dest} ${dest}/*)
list(SORT entries)
if(NOT entries STREQUAL "LICENSE.txt;README.txt;THIRD-PARTY-NOTICES.txt;vexa-report.schema.json;vexa.exe")
  fail("the zip holds '${entries}', expected LICENSE.txt, README.txt, "
       "THIRD-PARTY-NOTICES.txt, vexa-report.schema.json and vexa.exe")
endif()

# Every text of the zip ends its lines with CR LF, for Notepad.
foreach(text README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt)
  file(READ ${dest}/${text} hex HEX)
  string(REGEX MATCHALL "0a" lfs "${hex}")
  string(REGEX MATCHALL "0d0a" crlfs "${hex}")
  list(LENGTH lfs nlf)
  list(LENGTH crlfs ncrlf)
  if(nlf EQUAL 0 OR NOT nlf EQUAL ncrlf)
    fail("${text} must end every line with CR LF (${ncrlf} of ${nlf})")
  endif()
endforeach()
file(READ ${dest}/LICENSE.txt license)
if(NOT license MATCHES "Copyright \\(c\\) 2026 the vexa authors\\. All rights reserved\\.")
  fail("LICENSE.txt lacks the copyright line:\n${license}")
endif()
file(READ ${dest}/THIRD-PARTY-NOTICES.txt notices)
string(REPLACE "\r\n" " " notices "${notices}")
string(REPLACE "\n" " " notices "${notices}")
foreach(expected "nlohmann-json" "Copyright (c) 2013-2022 Niels Lohmann" "winpthreads"
                 "Copyright (c) 2011-2016 mingw-w64 project"
                 "The above copyright notice and this permission notice shall be included in all copies")
  string(FIND "${notices}" "${expected}" at)
  if(at EQUAL -1)
    fail("THIRD-PARTY-NOTICES.txt lacks '${expected}'")
  endif()
endforeach()

# README.txt is the operators' README as plain text: every word of OPERATORS.md in its order,
# and nothing of Markdown left.
file(READ ${dest}/README.txt readme)
string(REPLACE "\r\n" "\n" readme "${readme}")
file(READ ${first}/vexa/OPERATORS.md source)
string(REGEX REPLACE "\n```[a-z]*" "\n" source "${source}")
string(REGEX MATCHALL "[A-Za-z0-9]+" source_words "${source}")
string(REGEX MATCHALL "[A-Za-z0-9]+" readme_words "${readme}")
if(NOT readme_words STREQUAL source_words)
  list(LENGTH source_words ns)
  list(LENGTH readme_words nr)
  fail("README.txt does not hold the words of OPERATORS.md (${nr} words, ${ns} in the source)")
endif()
# The code blocks, indented, keep their text as it is (PowerShell's `n included).
string(REGEX REPLACE "\n    [^\n]*" "" prose "${readme}")
foreach(mark "`" "**" "\n|" "\n#")
  string(FIND "${prose}" "${mark}" at)
  if(NOT at EQUAL -1)
    string(SUBSTRING "${prose}" ${at} 60 context)
    fail("README.txt holds the Markdown mark '${mark}': ${context}")
  endif()
endforeach()
foreach(heading "Usage\n-----\n" "Exit status\n-----------\n" "The exclusion file\n------------------\n"
                "Diagnostics: VEXA_DEBUG\n" "Running it on many servers\n")
  string(FIND "${readme}" "\n${heading}" at)
  if(at EQUAL -1)
    fail("README.txt has no section '${heading}'")
  endif()
endforeach()
# A table is set in columns: the meaning of every option starts where its heading does.
string(REGEX MATCH "\nOption +Meaning\n" header "${readme}")
string(REGEX MATCH "\n--timeout <seconds> +the deadline of the whole stop" row "${readme}")
string(FIND "${header}" "Meaning" header_at)
string(FIND "${row}" "the deadline" row_at)
if(NOT header OR NOT row OR NOT header_at EQUAL row_at)
  fail("the table of --stop options is not set in aligned columns: '${header}' '${row}'")
endif()
# ... and nothing in it is for the people who build vexa.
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

# vexa.exe is stripped: small, no debugging sections and no path of the folders it was built in;
# its symbols are in the symbols zip, which the executable names with their CRC.
file(SIZE ${exe} size)
if(size GREATER_EQUAL 4194304)
  fail("vexa.exe is ${size} bytes, expected under 4 MB")
endif()
execute_process(COMMAND ${OBJDUMP} -h ${exe} OUTPUT_VARIABLE sections)
if(sections MATCHES "\\.debug_" OR NOT sections MATCHES "\\.gnu_debuglink")
  fail("vexa.exe is not stripped with a link to its symbols:\n${sections}")
endif()
file(STRINGS ${exe} paths REGEX "package-test|${SOURCE_DIR}")
if(paths)
  fail("vexa.exe holds the paths of its build: ${paths}")
endif()
unpack(${dist}/${name}-symbols.zip ${work}/symbols)
file(GLOB symbol_entries RELATIVE ${work}/symbols ${work}/symbols/*)
if(NOT symbol_entries STREQUAL "vexa.exe.debug")
  fail("the symbols zip holds '${symbol_entries}', expected vexa.exe.debug")
endif()
execute_process(COMMAND ${OBJDUMP} -h ${work}/symbols/vexa.exe.debug OUTPUT_VARIABLE sections)
if(NOT sections MATCHES "\\.debug_info" OR NOT sections MATCHES "\\.debug_line")
  fail("vexa.exe.debug holds no debugging information:\n${sections}")
endif()
file(COPY ${exe} DESTINATION ${work}/symbols)
execute_process(COMMAND ${OBJDUMP} --dwarf=links ${work}/symbols/vexa.exe
                OUTPUT_VARIABLE links ERROR_VARIABLE links)
if(NOT links MATCHES "Found separate debug info file")
  fail("vexa.exe does not find its symbols in vexa.exe.debug:\n${links}")
endif()

# The PE header holds the time of the sources, and a checksum of the bytes as they are.
file(READ ${exe} lfanew OFFSET 60 LIMIT 4 HEX)
string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1" lfanew "${lfanew}")
math(EXPR at "${lfanew} + 8")
file(READ ${exe} stamp OFFSET ${at} LIMIT 4 HEX)
string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1" stamp "${stamp}")
math(EXPR stamp "${stamp}")
if(NOT stamp EQUAL epoch)
  fail("the PE time stamp of vexa.exe is ${stamp}, expected the commit's ${epoch}")
endif()
execute_process(COMMAND ${OSSLSIGNCODE} verify -in ${exe} OUTPUT_VARIABLE verify
                ERROR_VARIABLE verify)
if(verify MATCHES "invalid PE checksum" OR NOT verify MATCHES "PE checksum")
  fail("the PE checksum of vexa.exe is not the one of its bytes:\n${verify}")
endif()

# vexa.exe imports only what every run needs: the COM and OLE calls and StrStrIW are looked up
# when first used, so a run does not load user32 and gdi32 with them; so is the random source
# that names the exclusion file's temporary.
execute_process(COMMAND ${OBJDUMP} -p ${exe} RESULT_VARIABLE rc OUTPUT_VARIABLE headers)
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

# vexa.exe alone: no runtime DLL beside it, and it starts and prints its usage.
function(check_runs what)
  execute_process(COMMAND ${EMULATOR} ${exe} INPUT_FILE /dev/null
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT out MATCHES "vexa - Kill a list of processes by name or PID")
    fail("${what} vexa.exe from the zip did not run: ${rc} ${out} ${err}")
  endif()
  if(NOT rc EQUAL 255 AND NOT rc EQUAL -1)
    fail("${what} vexa.exe without arguments exited with ${rc}")
  endif()
endfunction()
check_runs("the")

execute_process(COMMAND ${EMULATOR} ${VERINFO} ${exe} INPUT_FILE /dev/null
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

# Signing: a self-signed code-signing certificate made here and thrown away, its key in a
# PKCS#12 file behind a password read from a file.
set(keys ${work}/keys)
file(MAKE_DIRECTORY ${keys})
run("making a certificate" ${OPENSSL} req -x509 -newkey rsa:2048 -nodes -days 2
    -subj "/CN=vexa package test" -addext extendedKeyUsage=codeSigning
    -keyout ${keys}/key.pem -out ${keys}/cert.pem)
file(WRITE ${keys}/password "a throwaway password\n")
run("packing the certificate" ${OPENSSL} pkcs12 -export -inkey ${keys}/key.pem
    -in ${keys}/cert.pem -out ${keys}/cert.p12 -passout file:${keys}/password)

# A wrong password fails the release and leaves no zip that could pass for a signed one.
file(WRITE ${keys}/wrong "not the password\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
                VEXA_SIGN_PKCS12=${keys}/cert.p12 VEXA_SIGN_PASSWORD_FILE=${keys}/wrong
                ${CMAKE_COMMAND} --build ${first}/build --target release
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0 OR EXISTS ${dist}/${name}.zip)
  fail("signing with a wrong password did not fail the release (${rc}):\n${out}")
endif()

run("building the signed release" ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
    VEXA_SIGN_PKCS12=${keys}/cert.p12 VEXA_SIGN_PASSWORD_FILE=${keys}/password
    ${CMAKE_COMMAND} --build ${first}/build --target release)
unpack(${dist}/${name}.zip ${dest})
execute_process(COMMAND ${OSSLSIGNCODE} verify -in ${exe} -CAfile ${keys}/cert.pem
                RESULT_VARIABLE rc OUTPUT_VARIABLE verify ERROR_VARIABLE verify)
if(NOT rc EQUAL 0 OR NOT verify MATCHES "Signature verification: ok"
   OR NOT verify MATCHES "Subject: /CN=vexa package test")
  fail("the signature of vexa.exe does not verify (${rc}):\n${verify}")
endif()
file(SHA256 ${dist}/${name}.zip zip_hash)
file(READ ${dist}/SHA256SUMS sums)
if(NOT sums MATCHES "^${zip_hash}  ${name}.zip\n")
  fail("SHA256SUMS does not hold the hash of the signed zip:\n${sums}")
endif()
check_runs("the signed")

file(REMOVE_RECURSE ${dest} ${work})
message(STATUS "package: the release built twice alike, unpacked, checked and signed")
