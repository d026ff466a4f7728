# Read by cpack: the package's Depends from the programs it holds.
if(NOT CPACK_ROBOT_ROOT)
    set(CPACK_ROBOT_ROOT /)
endif()
execute_process(
    COMMAND sh ${CPACK_ROBOT_DEPENDS_SCRIPT} ${CPACK_ROBOT_ARCH} ${CPACK_ROBOT_ROOT}
            ${CPACK_ROBOT_BINARIES}
    OUTPUT_VARIABLE depends
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR depends STREQUAL "")
    message(FATAL_ERROR "no runtime dependencies found for ${CPACK_ROBOT_BINARIES}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
