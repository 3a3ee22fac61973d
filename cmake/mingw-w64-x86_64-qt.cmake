# The toolchain of the preset mingw: the mingw-w64 cross compiler
# (mingw-w64-x86_64.cmake) and, when PELLIX_QT_WINDOWS names it, the Qt for
# Windows that scripts/qt-windows makes. That Qt comes in through its own
# toolchain file, which finds the Qt wherever it lies and chain-loads ours.
#
#   cmake --preset mingw        (the layers below the windows alone)
#   PELLIX_QT_WINDOWS=$(scripts/qt-windows) cmake --preset mingw
if(NOT PELLIX_QT_WINDOWS AND DEFINED ENV{PELLIX_QT_WINDOWS})
    set(PELLIX_QT_WINDOWS "$ENV{PELLIX_QT_WINDOWS}" CACHE PATH
        "The Qt for Windows that scripts/qt-windows makes")
endif()
# The checks that compile a source on their own read this file too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PELLIX_QT_WINDOWS)
list(REMOVE_DUPLICATES CMAKE_TRY_COMPILE_PLATFORM_VARIABLES)

if(PELLIX_QT_WINDOWS)
    if(NOT EXISTS "${PELLIX_QT_WINDOWS}/lib/cmake/Qt6/qt.toolchain.cmake")
        message(FATAL_ERROR "PELLIX_QT_WINDOWS is '${PELLIX_QT_WINDOWS}', which holds no Qt "
                            "for Windows: run scripts/qt-windows, it prints the folder.")
    endif()
    set(QT_CHAINLOAD_TOOLCHAIN_FILE "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake")
    # moc, rcc and uic of the host Qt, of the same version.
    set(QT_HOST_PATH /usr CACHE PATH "The host Qt whose tools the cross build runs")
    include("${PELLIX_QT_WINDOWS}/lib/cmake/Qt6/qt.toolchain.cmake")
else()
    include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake")
endif()
