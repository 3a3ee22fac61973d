# shellcheck shell=bash
# What a configured build tree says it makes, for the scripts that install,
# check and start the programs: programs.txt, the programs of each program's
# folder (cmake/PellixProgram.cmake), and package.txt, the package's facts
# (dist/CMakeLists.txt). Sourced, not run.

# Says what is missing and how to make it, and ends the script.
build_list_missing()
{
    local build=$1 list=$2
    echo "No $build/$list: $build has not been configured with the programs." >&2
    echo "Configure it first: cmake --preset $(basename "$build")" \
        "(the programs need Qt; the Windows presets need PELLIX_QT_WINDOWS=\$(scripts/qt-windows))." >&2
    exit 1
}

# read_programs <build folder>: the array programs, one entry per program,
# "<program> <desktop id> <executable>" (the executable's path last, as it
# may hold spaces: read -r program id executable <<<"$entry").
read_programs()
{
    local build=$1
    [ -f "$build/programs.txt" ] || build_list_missing "$build" programs.txt
    mapfile -t programs < <(grep -v '^$' "$build/programs.txt")
    if [ ${#programs[@]} -eq 0 ]; then
        echo "$build/programs.txt lists no programs: reconfigure $build" >&2
        exit 1
    fi
}

# package_fact <build folder> <fact>: the package's name, version, product or
# vendor, printed.
package_fact()
{
    local build=$1 fact=$2 value
    [ -f "$build/package.txt" ] || build_list_missing "$build" package.txt
    value=$(sed -n "s/^$fact=//p" "$build/package.txt")
    if [ -z "$value" ]; then
        echo "$build/package.txt gives no $fact: reconfigure $build" >&2
        exit 1
    fi
    printf '%s\n' "$value"
}

# program_executable <program>: the program's executable as read_programs
# read it, printed; status 1 for a program the build does not make.
program_executable()
{
    local wanted=$1 entry name path
    for entry in "${programs[@]}"; do
        read -r name _ path <<<"$entry"
        if [ "$name" = "$wanted" ]; then
            printf '%s\n' "$path"
            return 0
        fi
    done
    return 1
}
