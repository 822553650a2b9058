// The exclusion file exactly as vexa writes it on its first run, for the tests that check it byte
// for byte. Written out here rather than taken from the code, so that a change in the code shows.
#pragma once

namespace vexa::sim {

inline constexpr char kDefaultExclusionFile[] =
    "# This is an exclusion list of process names/tokens that is used\r\n"
    "# by vexa. It will search the command lines of processes run from\r\n"
    "# the <installDir> for these strings. If the command line contains\r\n"
    "# one of these values then it it will NOT be killed.\r\n"
    "\r\n"
    "vexa.exe\r\n"
    "fixwatch\r\n"
    "siteconfigtool\r\n"
    "tallyclerk\r\n"
    "python\r\n"
    "MsiExec\r\n"
    "Setup.exe\r\n";

}  // namespace vexa::sim
