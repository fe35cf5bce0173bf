# cmake -DINPUT=file.S -DOUTPUT=file.S -P coff_assembly.cmake
# The simulated game's assembly is written for ELF. A Windows object file
# names C symbols with a leading underscore and has no symbol types, sizes or
# stack notes: the same instructions, with those directives dropped and every
# global name given its underscore.
file(READ ${INPUT} text)
string(REGEX REPLACE "[ \t]*\\.(type|size)[^\n]*\n" "\n" text "${text}")
string(REGEX REPLACE "[ \t]*\\.section[ \t]+\\.note\\.GNU-stack[^\n]*\n" "\n" text "${text}")
string(REGEX MATCHALL "\\.globl[ \t]+[A-Za-z_][A-Za-z0-9_]*" globals "${text}")
set(stems)
foreach(global IN LISTS globals)
    string(REGEX REPLACE "\\.globl[ \t]+" "" stem "${global}")
    list(APPEND stems ${stem})
endforeach()
list(REMOVE_DUPLICATES stems)
foreach(stem IN LISTS stems)
    # A whole name, or the fixed start of a name that a macro completes.
    string(REGEX REPLACE "([^A-Za-z0-9_])${stem}" "\\1_${stem}" text "${text}")
endforeach()
file(WRITE ${OUTPUT} "${text}")
