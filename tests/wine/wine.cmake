# The Windows programs of a cross build run under Wine, each through
# wine-run: a Wine prefix in the build tree, no display, Wine's messages off.
find_program(PELLIX_WINE NAMES wine wine64 PATHS /usr/lib/wine REQUIRED)
find_program(PELLIX_WINESERVER NAMES wineserver PATHS /usr/lib/wine REQUIRED)
set(PELLIX_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)

# The cables between pseudo-terminal ports: a program of the build machine.
find_program(PELLIX_HOST_CXX NAMES c++ g++ REQUIRED)
set(PELLIX_PTYCABLE ${CMAKE_BINARY_DIR}/ptycable)
add_custom_command(OUTPUT ${PELLIX_PTYCABLE}
    COMMAND ${PELLIX_HOST_CXX} -std=c++20 -O2 -Wall -Wextra -Werror
            -o ${PELLIX_PTYCABLE} ${CMAKE_CURRENT_LIST_DIR}/ptycable.cpp
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/ptycable.cpp
    COMMENT "Building the pseudo-terminal cables for the tests under Wine")
# The target is named apart from the file: both live at the top of the build
# tree, where Ninja takes a target and a file of one name for the same thing.
add_custom_target(wine_ptycable ALL DEPENDS ${PELLIX_PTYCABLE})

configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

# Programs that use Qt find its DLLs on WINEPATH (as a Windows path: Wine's
# drive Z: is the root of the build machine's file system) and run on a
# display when asked: wine-qt-run.
if(PELLIX_BUILD_PROGRAMS)
    set(PELLIX_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
    file(REAL_PATH "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}" qt_bin)
    string(REPLACE "/" "\\" PELLIX_QT_WINDOWS_BIN "Z:${qt_bin}")
    configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-qt-run.in ${CMAKE_BINARY_DIR}/wine-qt-run @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-qt-run)
endif()

# A suite that needs two joined ports gets the cables of ptycable.
function(pellix_test_on_joined_ports suite)
    set_property(TARGET ${suite} PROPERTY CROSSCOMPILING_EMULATOR
                 ${CMAKE_BINARY_DIR}/wine-run --joined-ports)
    add_dependencies(${suite} wine_ptycable)
    gtest_discover_tests(${suite} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS pty)
endfunction()
