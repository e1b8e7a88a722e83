# Install rules for the package: libraries and headers (see ZelLibrary), the exported CMake
# package and a pkg-config file. Everything is relative to the prefix, so an installed tree can
# be moved.
include(CMakePackageConfigHelpers)

set(ZEL_LIBRARIES ZelPointer ZelException ZelIO ZelDataStore)
# Each library finds its siblings beside itself: a RUNPATH of the program does not reach the
# dependencies of a library, and the linker drops direct links it deems unused.
set_target_properties(${ZEL_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")

set(ZEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZelDataStore)

install(EXPORT ZelDataStoreTargets
    NAMESPACE ZelDataStore::
    FILE ZelDataStoreTargets.cmake
    DESTINATION ${ZEL_CMAKE_DIR})

configure_package_config_file(
    ${CMAKE_CURRENT_LIST_DIR}/ZelDataStoreConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/ZelDataStoreConfig.cmake
    INSTALL_DESTINATION ${ZEL_CMAKE_DIR})
write_basic_package_version_file(
    ${CMAKE_CURRENT_BINARY_DIR}/ZelDataStoreConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/ZelDataStoreConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/ZelDataStoreConfigVersion.cmake
    DESTINATION ${ZEL_CMAKE_DIR})

# The prefix is found from the .pc file's own place, since `cmake --install --prefix` may put the
# tree elsewhere than the configured prefix.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(ZEL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
    set(ZEL_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
    set(ZEL_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
    file(RELATIVE_PATH _zel_pc_up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
    string(REGEX REPLACE "/$" "" _zel_pc_up "${_zel_pc_up}")
    set(ZEL_PC_PREFIX "\${pcfiledir}/${_zel_pc_up}")
    set(ZEL_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
    set(ZEL_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/zeldatastore.pc.in
    ${CMAKE_CURRENT_BINARY_DIR}/zeldatastore.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zeldatastore.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
