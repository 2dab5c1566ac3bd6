# Refuses includes of the translator, the compiler binding, the pack code or the command that
# drives them (tools/wbshaders) from the files named by FILES (a list separated by "|"), so that the interpreter stays an independent model of the
# console and the execution tools cannot lean on what they are meant to check.
# Run as: cmake -DFILES=a|b -DSTAMP=file -P check_includes.cmake
string(REPLACE "|" ";" files "${FILES}")
set(forbidden "(^|/)(translator|compiler|pack|wbshaders)/|^zushaders/(translator|compiler|pack|record|cache)\\.h$")
set(failures "")
foreach(file IN LISTS files)
    file(STRINGS "${file}" lines)
    set(number 0)
    foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
            set(included "${CMAKE_MATCH_1}")
            if(included MATCHES "${forbidden}")
                string(APPEND failures "\n  ${file}:${number}: includes ${included}")
            endif()
        endif()
    endforeach()
endforeach()
if(failures)
    message(FATAL_ERROR "the interpreter and the execution tools may not include translator, "
        "compiler or pack code:${failures}")
endif()
file(TOUCH "${STAMP}")
