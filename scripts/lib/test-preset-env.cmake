# Prints the environment that a test preset of CMakePresets.json sets for its
# tests, one NAME=VALUE a line, so that a script running the same suites by
# hand (scripts/test, as another user) runs them as ctest --preset would.
#
#   cmake -DPRESET=asan -P scripts/lib/test-preset-env.cmake
#
# The values are taken as written: a preset's environment here uses no macros.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED PRESET)
    message(FATAL_ERROR "usage: cmake -DPRESET=<test preset> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
file(READ "${CMAKE_CURRENT_LIST_DIR}/../../CMakePresets.json" presets)
string(JSON count LENGTH "${presets}" testPresets)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    string(JSON name GET "${presets}" testPresets ${i} name)
    if(NOT name STREQUAL PRESET)
        continue()
    endif()
    string(JSON environment ERROR_VARIABLE none GET "${presets}" testPresets ${i} environment)
    if(none)
        return() # a preset that sets nothing
    endif()
    string(JSON variables LENGTH "${environment}")
    if(variables EQUAL 0)
        return()
    endif()
    math(EXPR lastVariable "${variables} - 1")
    foreach(j RANGE ${lastVariable})
        string(JSON variable MEMBER "${environment}" ${j})
        string(JSON value GET "${environment}" "${variable}")
        if(value MATCHES "\\$")
            message(FATAL_ERROR "test preset ${PRESET}: ${variable} uses a macro, which this script does not expand")
        endif()
        # message() would go to standard error; this goes to standard output.
        execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${variable}=${value}")
    endforeach()
    return()
endforeach()
message(FATAL_ERROR "CMakePresets.json has no test preset ${PRESET}")
