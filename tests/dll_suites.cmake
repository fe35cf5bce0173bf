# The shipped DLL's suites (QV_ON_BOTH_BUILDS, QV_ON_DLL), written once, by
# the test program that holds them and the files of its suites (relative to
# tests/). Both instances expand this list: the simulated process
# (tests/CMakeLists.txt and the subsystems' CMake files, which add each
# program's unit tests beside its suites) and the Windows process under Wine
# (tests/wine/CMakeLists.txt, a test DLL "<program>_wine_tests" each). A
# suite that does not run under Wine says why with NOT_UNDER_WINE; the test32
# configuration stops when a file with a DLL suite is missing here.
#
#   quorvane_dll_suite(PROGRAM FILES... [NOT_UNDER_WINE reason])
#
# The Wine instance has programs of its own besides (what only a real
# runtime shows); tests/wine/CMakeLists.txt lists them.
set(QUORVANE_DLL_SUITES)

function(quorvane_dll_suite program)
    cmake_parse_arguments(PARSE_ARGV 1 suite "" "NOT_UNDER_WINE" "")
    set(files)
    foreach(file IN LISTS suite_UNPARSED_ARGUMENTS)
        list(APPEND files ${CMAKE_SOURCE_DIR}/tests/${file})
    endforeach()
    set(QUORVANE_DLL_SUITES ${QUORVANE_DLL_SUITES} ${program} PARENT_SCOPE)
    set(QUORVANE_DLL_SUITE_FILES_${program} ${files} PARENT_SCOPE)
    set(QUORVANE_DLL_SUITE_NOT_UNDER_WINE_${program} "${suite_NOT_UNDER_WINE}" PARENT_SCOPE)
endfunction()

quorvane_dll_suite(plugin_tests plugin/entry_points_test.cpp)
quorvane_dll_suite(binding_tests binding/native_function_test.cpp binding/script_values_test.cpp
    binding/run_operation_test.cpp binding/registration_test.cpp)
quorvane_dll_suite(console_tests console/console_output_test.cpp console/console_command_test.cpp console/console_selection_test.cpp
    console/initialize_thread_test.cpp console/console_concurrency_test.cpp
    console/console_lock_test.cpp console/script_calls_test.cpp)
quorvane_dll_suite(fault_injection_tests robustness/fault_injection_test.cpp)
quorvane_dll_suite(stress_tests robustness/stress_test.cpp)
quorvane_dll_suite(log_tests log/log_race_test.cpp log/log_stamp_test.cpp)
quorvane_dll_suite(game_process_tests e2e/game_process_test.cpp
    NOT_UNDER_WINE "its suites stand in for what the Wine instance does for real: the shared \
unwinder is really loaded there (runtime_test.cpp and every QV_ON_EVERY_BUILD suite), and the \
game's exit needs the simulated loader's DetachAtProcessExit (the other threads ended where \
they were, then the detach); in a Windows process only ExitProcess makes that exit, which ends \
the test's own process, and the Windows fixture cannot run part of a test in a process of its \
own (a Windows process cannot be forked)")
quorvane_dll_suite(game_tests game/tests/loader_test.cpp
    NOT_UNDER_WINE "its suite checks our own PE loader (the thread blocks it gives through FS, a \
second copy of the DLL from the same file); in a Windows process the loader is the system's, \
and game_process_test.cpp there checks that it relocates the DLL")
