include(CMakePackageConfigHelpers)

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

configure_file(${CMAKE_CURRENT_LIST_DIR}/zeldatastore.pc.in
    ${CMAKE_CURRENT_BINARY_DIR}/zeldatastore.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zeldatastore.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
