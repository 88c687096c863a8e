# Fails when the core library needs a Qt library beyond Qt's core: widgets, the GUI, the web view
# or the network belong to the code library around it.
# Usage: cmake -DLIBRARY=<path> -DOBJDUMP=<objdump> -P CheckCoreLinks.cmake
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "Cannot read the libraries ${LIBRARY} needs")
endif()
string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${headers}")
foreach(entry IN LISTS needed)
    string(REGEX REPLACE "NEEDED +" "" name "${entry}")
    if(name MATCHES "^libQt6" AND NOT name MATCHES "^libQt6Core\\.")
        message(FATAL_ERROR "The core library ${LIBRARY} must link Qt's core alone, "
                            "but it needs ${name}")
    endif()
    if(name MATCHES "^libQCoro6" AND NOT name MATCHES "^libQCoro6Core\\.")
        message(FATAL_ERROR "The core library ${LIBRARY} must link QCoro's core alone, "
                            "but it needs ${name}")
    endif()
endforeach()
if(NOT needed MATCHES "libQt6Core")
    message(FATAL_ERROR "No libraries found in ${LIBRARY}'s needs")
endif()
