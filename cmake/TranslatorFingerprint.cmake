# Writes the fingerprint of the sources that decide the translator's output into a C++ source:
#   cmake -DROOT=<tree> -DLIST=<file of paths below ROOT, one a line> -DOUTPUT=<file.cpp>
#         -P TranslatorFingerprint.cmake
# The fingerprint is the first 64 bits of a SHA-256 over every listed path and its text (CR LF
# read as LF, so a checkout's line ends do not matter), in the list's order. A change of any
# byte there, an emitted statement above all, gives another value; nothing is kept by hand.
file(STRINGS "${LIST}" paths)
set(summary "")
foreach(path IN LISTS paths)
    if(NOT EXISTS "${ROOT}/${path}")
        message(FATAL_ERROR "translator fingerprint: ${ROOT}/${path} is missing")
    endif()
    file(READ "${ROOT}/${path}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(SHA256 textHash "${text}")
    string(SHA256 entry "${path}:${textHash}")
    string(APPEND summary "${entry}")
endforeach()
string(SHA256 whole "${summary}")
string(SUBSTRING "${whole}" 0 16 value)
set(source "// Made at build time from the translator's sources; not to be edited.
#include <cstdint>

namespace zushaders::detail {
extern const uint64_t kTranslatorSourceFingerprint = 0x${value}ull;
}  // namespace zushaders::detail
")
# Rewritten only when the value changes, so an unchanged tree recompiles nothing.
set(old "")
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL source)
    file(WRITE "${OUTPUT}" "${source}")
endif()
