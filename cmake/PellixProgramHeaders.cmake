# pellix_program_headers(<library>): publishes a program's headers to the
# library's users (tests, benchmarks) as "<program folder>/<header>", for
# example "boardtest/MainUnit.h", and nothing else of the source tree:
#
#   pellix_program_headers(boardtest_lib)

# The headers of a program's library, each as "<folder>/<header>" to the
# library's users: a folder of the build tree holds, for each header of the
# library, one of the same name that includes it, so that the users see the
# library's headers under the program folder's name and nothing else of the
# source tree.
function(pellix_program_headers library)
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(include ${CMAKE_CURRENT_BINARY_DIR}/${library}_include)
    get_target_property(sources ${library} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.h$")
    foreach(header IN LISTS sources)
        set(path ${CMAKE_CURRENT_SOURCE_DIR}/${header})
        file(CONFIGURE OUTPUT ${include}/${folder}/${header}
             CONTENT "// ${folder}/${header} of the source tree, made by cmake/PellixProgramHeaders.cmake.\n#include \"@path@\"\n"
             @ONLY)
    endforeach()
    target_include_directories(${library} PUBLIC $<BUILD_INTERFACE:${include}>)
endfunction()
