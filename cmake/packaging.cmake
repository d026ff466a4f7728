# What the Debian package holds, and how it is made (cpack in the build
# directory, or `make package`).
set(ROBOT_PACKAGE wall-reading-robot)
set(ROBOT_PROGRAMS align_read_run bump_run range_approach_check align_check switch_check)

install(TARGETS ${ROBOT_PROGRAMS} RUNTIME DESTINATION bin)
install(FILES ${CAPTURE_OBJECT} ${SERVER_OBJECT}
        DESTINATION lib/${CMAKE_LIBRARY_ARCHITECTURE}/${ROBOT_PACKAGE})
install(FILES vision/get_img.h server/server.h DESTINATION include/${ROBOT_PACKAGE})
install(FILES README.md DESTINATION share/doc/${ROBOT_PACKAGE})
install(DIRECTORY docs/ DESTINATION share/doc/${ROBOT_PACKAGE}/docs FILES_MATCHING PATTERN "*.md")
# In the package (prefix /usr) where udev reads its rules.
install(FILES packaging/60-wall-reading-robot.rules DESTINATION lib/udev/rules.d)

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(ROBOT_DEB_ARCH arm64)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    set(ROBOT_DEB_ARCH amd64)
else()
    set(ROBOT_DEB_ARCH ${CMAKE_SYSTEM_PROCESSOR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ROBOT_PACKAGE})
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ROBOT_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_PACKAGE_CONTACT "Wall-reading robot developers <robot@localhost>")
# i2c-tools makes the i2c group and gives it the I2C bus.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "i2c-tools")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libopencv-dev, openssh-client")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control programs of the wall-reading wheeled robot")
# cpack writes the summary as the first line and indents this text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The robot is a Raspberry Pi with an Arduino motor board on USB serial, two
I2C ultrasonic rangers, GPIO contact switches and a camera. align_read_run
squares the robot up to a wall at a typed distance, reads the leftmost
printed digit and backs off by it; bump_run, range_approach_check,
align_check and switch_check try one feature each.

The user who runs them needs the serial port, the I2C bus, the GPIO chip and
the camera: membership of the dialout, i2c, gpio and video groups
(sudo usermod -aG dialout,i2c,gpio,video USER), and I2C enabled on the Pi.
A udev rule here gives the GPIO chip to the gpio group; on plain Debian
make the group first (sudo groupadd --system gpio). The digit detection
shows its stages in windows on the desktop.

Also holds capture_object.o (get_img) and server.o (server_info_number),
relocatable objects for programs of your own, with their headers.")

# The runtime dependencies come from what the built programs link, looked up
# when cpack runs (cmake/package-depends.cmake), in the sysroot when cross
# building.
set(CPACK_ROBOT_DEPENDS_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/debian-depends.sh)
set(CPACK_ROBOT_ARCH ${ROBOT_DEB_ARCH})
set(CPACK_ROBOT_ROOT "${CMAKE_SYSROOT}")
set(CPACK_ROBOT_BINARIES)
foreach(program ${ROBOT_PROGRAMS})
    list(APPEND CPACK_ROBOT_BINARIES ${CMAKE_BINARY_DIR}/bin/${program})
endforeach()
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package-depends.cmake)

include(CPack)
