# What makes a desktop program of an executable, called by each program's
# folder beside its add_executable:
#
#   pellix_program(PellixTest FIXTURE none)
#
# The program's desktop id is PELLIX_DESKTOP_ID_PREFIX and its name: its
# desktop entry's name less ".desktop", which is also its icon's and its
# AppStream component's name. FIXTURE is the bench fixture the program starts
# on, for its man page. The data each program carries lies in dist/, named by
# the program: applications/<program>.desktop.in, icons/<program>.svg,
# metainfo/<program>.metainfo.xml.in and man/<program>.1.in; the templates
# get the id as @PELLIX_DESKTOP_ID@.
#
# The build writes the programs it makes into programs.txt of the build
# tree, one line each: "<program> <desktop id> <executable>", for the
# scripts that install, check and start them (pellix_write_program_list).

set(PELLIX_DIST_DIR ${PROJECT_SOURCE_DIR}/dist)
set(PELLIX_MAN_COMMON_IN ${PELLIX_DIST_DIR}/man/common.roff.in)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PELLIX_MAN_COMMON_IN})

# The Qt for Windows of the cross build (scripts/qt-windows) is qtbase alone,
# without Qt's SVG plugin: the icon built into the programs goes in as PNG
# renderings of the SVG as well, made at build time with rsvg-convert.
if(PELLIX_WINDOWS_CROSS_BUILD)
    set(icon_renderings_default ON)
else()
    set(icon_renderings_default OFF)
endif()
option(PELLIX_ICON_RENDERINGS "Build PNG renderings of the icons into the programs"
       ${icon_renderings_default})
unset(icon_renderings_default)
if(PELLIX_ICON_RENDERINGS)
    find_program(RSVG_CONVERT rsvg-convert REQUIRED)
    if(WIN32)
        # The renderings wrapped in one .ico per program, for Explorer, the
        # Start menu and the installer.
        find_program(ICOTOOL icotool REQUIRED)
    endif()
endif()

function(pellix_program program)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "FIXTURE" "")
    if(ARG_UNPARSED_ARGUMENTS OR NOT DEFINED ARG_FIXTURE)
        message(FATAL_ERROR "usage: pellix_program(<target> FIXTURE <fixture>)")
    endif()
    set(id ${PELLIX_DESKTOP_ID_PREFIX}.${program})
    set(dist ${PELLIX_DIST_DIR})
    set(built ${CMAKE_CURRENT_BINARY_DIR})

    # The desktop entry, icon and AppStream file under the program's id.
    set(PELLIX_DESKTOP_ID ${id})
    configure_file(${dist}/applications/${program}.desktop.in ${built}/${id}.desktop @ONLY)
    configure_file(${dist}/metainfo/${program}.metainfo.xml.in ${built}/${id}.metainfo.xml @ONLY)
    configure_file(${dist}/icons/${program}.svg ${built}/icons/${id}.svg COPYONLY)

    set_property(TARGET ${program} PROPERTY PELLIX_DESKTOP_ID ${id})
    # A window program on Windows: started from the Start menu it comes
    # without a console window beside it.
    set_property(TARGET ${program} PROPERTY WIN32_EXECUTABLE ON)
    target_compile_definitions(${program} PRIVATE PELLIX_DESKTOP_ID="${id}")
    set_property(GLOBAL APPEND PROPERTY PELLIX_PROGRAMS ${program})

    # The icon is built into the program as well, for a desktop that does not
    # have it installed (a program run from the build tree).
    add_library(${program}_icon OBJECT)
    qt_add_resources(${program}_icon ${program}_icon
        PREFIX /icons
        BASE ${built}/icons
        FILES ${built}/icons/${id}.svg)
    if(PELLIX_ICON_RENDERINGS)
        # :/icons/<id>/<size>.png, the sizes of Windows's task bar, title bars
        # and Explorer.
        set(renderings "")
        foreach(size 16 20 24 32 48 64 256)
            set(png ${built}/icons/${id}/${size}.png)
            add_custom_command(OUTPUT ${png}
                COMMAND ${CMAKE_COMMAND} -E make_directory ${built}/icons/${id}
                COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${built}/icons/${id}.svg
                DEPENDS ${built}/icons/${id}.svg
                VERBATIM)
            list(APPEND renderings ${png})
        endforeach()
        qt_add_resources(${program}_icon ${program}_icon_renderings
            PREFIX /icons
            BASE ${built}/icons
            FILES ${renderings})
        if(WIN32)
            # icons/<id>.ico: the small sizes as bitmaps, which every part of
            # Windows reads, the 256 px one as PNG, as Explorer keeps it.
            set(ico ${built}/icons/${id}.ico)
            set(bitmaps ${renderings})
            list(FILTER bitmaps EXCLUDE REGEX "/256\\.png$")
            add_custom_command(OUTPUT ${ico}
                COMMAND ${ICOTOOL} --create --output=${ico} ${bitmaps}
                        --raw=${built}/icons/${id}/256.png
                DEPENDS ${renderings}
                VERBATIM)
            set_property(TARGET ${program} PROPERTY PELLIX_WINDOWS_ICON ${ico})
        endif()
    endif()
    target_link_libraries(${program} PRIVATE ${program}_icon)
    if(WIN32)
        pellix_windows_resources(${program} ${id})
    endif()

    set(FIXTURE ${ARG_FIXTURE})
    file(READ ${PELLIX_MAN_COMMON_IN} common)
    string(CONFIGURE "${common}" PELLIX_MAN_COMMON @ONLY)
    configure_file(${dist}/man/${program}.1.in ${program}.1 @ONLY)
    # Debian wants man pages compressed, without a time stamp.
    add_custom_command(OUTPUT ${program}.1.gz
        COMMAND gzip -9 -n -f -k ${program}.1
        DEPENDS ${built}/${program}.1
        VERBATIM)
    add_custom_target(${program}_man ALL DEPENDS ${program}.1.gz)

    if(WIN32)
        # The program at the top of the install folder, beside the DLLs it
        # loads; its Start-menu shortcut bears its desktop entry's Name=.
        install(TARGETS ${program} RUNTIME DESTINATION .)
        file(STRINGS ${built}/${id}.desktop name REGEX "^Name=" LIMIT_COUNT 1)
        string(REGEX REPLACE "^Name=" "" name "${name}")
        set_property(GLOBAL APPEND PROPERTY PELLIX_START_MENU_ENTRIES ${program} ${name})
    else()
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
        install(FILES ${built}/${id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
        install(FILES ${built}/icons/${id}.svg
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
        install(FILES ${built}/${id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
        install(FILES ${built}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
endfunction()

# What Windows shows of a program: its icon (IDI_ICON1, which Explorer and
# the Start menu's shortcuts show and Qt takes for its windows' class) and
# its version resource (the product, the version, the vendor, what the program
# is), which Explorer's properties and the list of installed programs read.
# A library of its own that the program alone links: the tests that link all
# three programs' icons take one resource of each name.
function(pellix_windows_resources program id)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${program}.rc)
    get_target_property(ico ${program} PELLIX_WINDOWS_ICON)
    set(icon "")
    if(ico)
        set(icon "IDI_ICON1 ICON \"${ico}\"\n")
    endif()
    # The desktop entry as the program's pellix_program made it from dist/.
    file(STRINGS ${CMAKE_CURRENT_BINARY_DIR}/${id}.desktop description REGEX "^Comment="
         LIMIT_COUNT 1)
    string(REGEX REPLACE "^Comment=" "" description "${description}")
    # Four numbers, as Windows counts versions.
    set(numbers ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH}
                ${PROJECT_VERSION_TWEAK})
    list(TRANSFORM numbers REPLACE "^$" "0")
    list(JOIN numbers "," numbers)
    file(CONFIGURE OUTPUT ${rc} CONTENT [[
@icon@1 VERSIONINFO
FILEVERSION @numbers@
PRODUCTVERSION @numbers@
FILEOS 0x40004
FILETYPE 0x1
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904b0"
    BEGIN
      VALUE "CompanyName", "@PELLIX_PACKAGE_VENDOR@"
      VALUE "FileDescription", "@description@"
      VALUE "FileVersion", "@PROJECT_VERSION@"
      VALUE "InternalName", "@program@"
      VALUE "LegalCopyright", "@PELLIX_COPYRIGHT@"
      VALUE "OriginalFilename", "@program@.exe"
      VALUE "ProductName", "@PELLIX_PRODUCT_NAME@"
      VALUE "ProductVersion", "@PROJECT_VERSION@"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
]] @ONLY)
    if(ico)
        set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${ico})
    endif()
    add_library(${program}_resources OBJECT ${rc})
    target_link_libraries(${program} PRIVATE ${program}_resources)
endfunction()

# programs.txt of the build tree: each program the build makes, its desktop
# id and its executable, after the programs' folders have been added.
function(pellix_write_program_list)
    get_property(programs GLOBAL PROPERTY PELLIX_PROGRAMS)
    set(lines "")
    foreach(program IN LISTS programs)
        get_target_property(id ${program} PELLIX_DESKTOP_ID)
        string(APPEND lines "${program} ${id} $<TARGET_FILE:${program}>\n")
    endforeach()
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/programs.txt CONTENT "${lines}")
endfunction()
