# How the test32 build's programs run. Machines of this kind differ: some run
# 32-bit x86 programs on the processor itself, others refuse them ("Exec
# format error"). A trivial program built with this build's flags tells
# which; where it runs, the tests run natively, elsewhere under qemu-i386's
# user-mode emulation. QUORVANE_FORCE_QEMU picks qemu on a machine that could
# run them natively, so that both ways can be tried on one machine.
option(QUORVANE_FORCE_QEMU "run the 32-bit programs under qemu-i386 even where they run natively" OFF)

set(probe_dir ${CMAKE_BINARY_DIR}/CMakeFiles/quorvane-probe-32bit)
file(WRITE ${probe_dir}/probe.c "int main(void) { return sizeof(void*) == 4 ? 42 : 1; }\n")
try_compile(probe_built ${probe_dir}/build SOURCES ${probe_dir}/probe.c
            COPY_FILE ${probe_dir}/probe OUTPUT_VARIABLE probe_log)
if(NOT probe_built)
    message(FATAL_ERROR "cannot build a 32-bit program:\n${probe_log}")
endif()
execute_process(COMMAND ${probe_dir}/probe RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
if(probe_result EQUAL 42)
    set(QUORVANE_RUNS_32BIT_NATIVELY ON)
else()
    set(QUORVANE_RUNS_32BIT_NATIVELY OFF)
endif()

if(QUORVANE_RUNS_32BIT_NATIVELY AND NOT QUORVANE_FORCE_QEMU)
    set(QUORVANE_32BIT_RUNNER "native")
    set(CMAKE_CROSSCOMPILING_EMULATOR "")
    set(runner_text "natively (this machine runs 32-bit programs)")
else()
    find_program(QUORVANE_QEMU qemu-i386-static)
    if(NOT QUORVANE_QEMU)
        message(FATAL_ERROR "this machine does not run 32-bit programs natively"
                            " and qemu-i386-static is missing (package qemu-user-static)")
    endif()
    set(QUORVANE_32BIT_RUNNER "qemu")
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVANE_QEMU})
    if(QUORVANE_RUNS_32BIT_NATIVELY)
        set(runner_text "under qemu-i386 (forced by QUORVANE_FORCE_QEMU)")
    else()
        set(runner_text "under qemu-i386 (this machine refuses 32-bit programs)")
    endif()
endif()
message(STATUS "32-bit programs run ${runner_text}")

# For the scripts: which way the programs run, and how to start one of them
# that way.
file(WRITE ${CMAKE_BINARY_DIR}/runner-32bit.txt "${runner_text}\n")
file(WRITE ${CMAKE_BINARY_DIR}/run32
     "#!/bin/sh\n# Runs a program of this build the way its tests run (${QUORVANE_32BIT_RUNNER}).\n"
     "exec ${CMAKE_CROSSCOMPILING_EMULATOR} \"$@\"\n")
file(CHMOD ${CMAKE_BINARY_DIR}/run32 PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
