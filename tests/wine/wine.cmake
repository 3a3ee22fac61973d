# The Windows programs of a cross build run under Wine, each through
# wine-run: a Wine prefix in the build tree, no display, Wine's messages off.
find_program(PELLIX_WINE NAMES wine wine64 PATHS /usr/lib/wine REQUIRED)
find_program(PELLIX_WINESERVER NAMES wineserver PATHS /usr/lib/wine REQUIRED)
set(PELLIX_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# Windows's fonts in each prefix the harness makes (install-wine-fonts).
set(PELLIX_INSTALL_WINE_FONTS ${CMAKE_CURRENT_LIST_DIR}/install-wine-fonts)

# The cables between pseudo-terminal ports: a program of the build machine.
# The target is not named as the file, which lies at the top of the build
# tree: Ninja would take both for one.
find_program(PELLIX_HOST_CXX NAMES c++ g++ REQUIRED)
set(PELLIX_PTYCABLE ${CMAKE_BINARY_DIR}/ptycable)
add_custom_command(OUTPUT ${PELLIX_PTYCABLE}
    COMMAND ${PELLIX_HOST_CXX} -std=c++20 -O2 -Wall -Wextra -Werror
            -o ${PELLIX_PTYCABLE} ${CMAKE_CURRENT_LIST_DIR}/ptycable.cpp
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/ptycable.cpp
    COMMENT "Building the pseudo-terminal cables for the tests under Wine")
add_custom_target(pellix_ptycable ALL DEPENDS ${PELLIX_PTYCABLE})

# The runs that wine-run ran a second time, one a line: the suite, the test,
# how the first failed, how the second ended. scripts/test prints them.
set(PELLIX_WINE_SECOND_RUNS ${CMAKE_BINARY_DIR}/wine-second-runs.txt)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)

# wine-run's own test, with a stand-in for Wine that fails a program's first
# run before it writes a word, as Wine does now and then: the run is run once
# more, passes, and is written down.
block(SCOPE_FOR VARIABLES)
    set(harness ${CMAKE_BINARY_DIR}/wine-run-test)
    set(PELLIX_WINE ${CMAKE_CURRENT_LIST_DIR}/stand-in-wine)
    set(PELLIX_WINESERVER true)
    set(PELLIX_WINEPREFIX ${harness}/prefix)
    set(PELLIX_INSTALL_WINE_FONTS true)
    set(PELLIX_PTYCABLE false)
    set(PELLIX_WINE_SECOND_RUNS ${harness}/second-runs.txt)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${harness}/wine-run @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    if(PELLIX_BUILD_TESTS)
        add_test(NAME WineRun.ASecondRunIsWrittenDown
                 COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/wine-run-test.sh ${harness})
        set_tests_properties(WineRun.ASecondRunIsWrittenDown PROPERTIES LABELS unit)
    endif()
endblock()
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

# Programs that use Qt find its DLLs on WINEPATH (as a Windows path: Wine's
# drive Z: is the root of the build machine's file system) and run on a
# display when asked: wine-qt-run.
if(PELLIX_BUILD_PROGRAMS)
    set(PELLIX_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
    file(REAL_PATH "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}" qt_bin)
    string(REPLACE "/" "\\" PELLIX_QT_WINDOWS_BIN "Z:${qt_bin}")
    set(PELLIX_WITH_WINDOW_MANAGER ${PROJECT_SOURCE_DIR}/tests/support/with-window-manager)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-qt-run.in ${CMAKE_BINARY_DIR}/wine-qt-run @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-qt-run)
endif()

# A suite that needs two joined ports gets the cables of ptycable.
function(pellix_test_on_joined_ports suite)
    set_property(TARGET ${suite} PROPERTY CROSSCOMPILING_EMULATOR
                 ${CMAKE_BINARY_DIR}/wine-run --joined-ports)
    add_dependencies(${suite} pellix_ptycable)
    gtest_discover_tests(${suite} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES LABELS pty)
endfunction()
