# quorvane_msvc_sides(OUTPUT_VARIABLE TARGET [FLAGS...]): the game's MSVC-ABI
# sides (sides/msvc), compiled by clang for TARGET into objects under this
# directory's build folder; their list lands in OUTPUT_VARIABLE. The simulated
# process links them as ELF (i686-pc-windows-msvc-elf), the Windows process as
# COFF (i686-pc-windows-msvc).
set(QUORVANE_SIDES_DIR ${CMAKE_CURRENT_LIST_DIR}/sides)
find_program(QUORVANE_CLANG clang++ REQUIRED)

function(quorvane_msvc_sides output target)
    set(flags -target ${target} -O2 -std=c++20 -ffreestanding -fno-exceptions -fno-rtti
        -Wall -Wextra -Wno-unused-private-field ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${QUORVANE_SIDES_DIR}/msvc/*.cpp)
    # Ninja ignores IMPLICIT_DEPENDS: every meeting-point header counts for every object.
    file(GLOB headers CONFIGURE_DEPENDS ${QUORVANE_SIDES_DIR}/*.h ${QUORVANE_SIDES_DIR}/msvc/*.h)
    set(objects)
    foreach(source IN LISTS sources)
        get_filename_component(stem ${source} NAME_WE)
        set(object ${CMAKE_CURRENT_BINARY_DIR}/msvc/${stem}.obj)
        add_custom_command(
            OUTPUT ${object}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/msvc
            COMMAND ${QUORVANE_CLANG} ${flags} -I${QUORVANE_SIDES_DIR} -I${CMAKE_SOURCE_DIR}/src
                    -c ${source} -o ${object}
            DEPENDS ${source} ${headers}
            COMMENT "MSVC-ABI game side (${target}): ${stem}.cpp"
            VERBATIM)
        list(APPEND objects ${object})
    endforeach()
    set_source_files_properties(${objects} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
    set(${output} ${objects} PARENT_SCOPE)
endfunction()
