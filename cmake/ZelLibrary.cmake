include(GenerateExportHeader)

# zel_add_library(<name> EXPORT_HEADER <path below include/> SOURCES <src>...)
# A shared library with hidden visibility, an export header, SONAME versioning,
# a namespaced alias and an install rule for its headers.
function(zel_add_library name)
    cmake_parse_arguments(ARG "" "EXPORT_HEADER" "SOURCES" ${ARGN})
    add_library(${name} SHARED ${ARG_SOURCES})
    add_library(ZelDataStore::${name} ALIAS ${name})
    string(TOUPPER ${name} upper)
    generate_export_header(${name}
        BASE_NAME ${upper}
        EXPORT_FILE_NAME ${CMAKE_CURRENT_BINARY_DIR}/include/${ARG_EXPORT_HEADER})
    target_compile_features(${name} PUBLIC cxx_std_17)
    set_target_properties(${name} PROPERTIES
        CXX_EXTENSIONS OFF
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR}
        EXPORT_NAME ${name})
    target_include_directories(${name} PUBLIC
        $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
        $<BUILD_INTERFACE:${CMAKE_CURRENT_BINARY_DIR}/include>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra>)
    # Calls within a source file to the library's own exported functions (a store's moves, its
    # typed reads) go direct and may inline, instead of through the PLT: nothing is meant to
    # interpose them. (Binding the calls between its files too, -Bsymbolic-functions, measured no
    # faster on reading, copying, comparing or tearing down.)
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU,Clang>:-fno-semantic-interposition>)
    if(ZEL_INSTALL)
        install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/ ${CMAKE_CURRENT_BINARY_DIR}/include/
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
        install(TARGETS ${name} EXPORT ZelDataStoreTargets
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endfunction()
