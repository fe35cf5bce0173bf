# quorvane_unique_headers(TARGET): stops the configuration when two folders
# of the target's include path hold a header of the same name, since which
# one a file gets would then depend on the path's order.
function(quorvane_unique_headers target)
    get_target_property(folders ${target} INCLUDE_DIRECTORIES)
    set(seen)
    foreach(folder IN LISTS folders)
        file(GLOB headers RELATIVE ${folder} CONFIGURE_DEPENDS ${folder}/*.h)
        foreach(header IN LISTS headers)
            list(FIND seen ${header} found)
            if(NOT found EQUAL -1)
                message(FATAL_ERROR "${header} of ${folder} has the name of another header on "
                                    "${target}'s include path: give one of them a name of its own")
            endif()
            list(APPEND seen ${header})
        endforeach()
    endforeach()
endfunction()
