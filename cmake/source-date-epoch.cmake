# cmake -DSCRIPT=scripts/source-date-epoch.sh -DOUTPUT=FILE -P source-date-epoch.cmake
# Writes the release's time to FILE, touching it only when the time changed:
# the DLL is linked again exactly when a new commit (or a caller's
# SOURCE_DATE_EPOCH) changes the time it carries.
execute_process(COMMAND bash ${SCRIPT}
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "no release time: ${SCRIPT} failed")
endif()
set(previous "")
if(EXISTS ${OUTPUT})
    file(READ ${OUTPUT} previous)
endif()
if(NOT previous STREQUAL "${epoch}\n")
    file(WRITE ${OUTPUT} "${epoch}\n")
endif()
