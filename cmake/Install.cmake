# cmake --install: the interfaces, the plug-in, the two commands and a package for find_package.
include(CMakePackageConfigHelpers)

set(TSP_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TSParser)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/TSParser DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS tsparser_interfaces EXPORT TSParserTargets)
install(TARGETS tsparser_hxb LIBRARY DESTINATION ${TSP_PLUGIN_INSTALL_DIR})
install(TARGETS tsparse hdvmux RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET tsparse_containers)
    install(TARGETS tsparse_containers LIBRARY DESTINATION ${TSP_PLUGIN_INSTALL_DIR})
endif()

install(EXPORT TSParserTargets NAMESPACE TSParser:: DESTINATION ${TSP_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TSParserConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/TSParserConfig.cmake INSTALL_DESTINATION ${TSP_PACKAGE_DIR}
                              PATH_VARS TSP_PLUGIN_INSTALL_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TSParserConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TSParserConfig.cmake ${PROJECT_BINARY_DIR}/TSParserConfigVersion.cmake
        DESTINATION ${TSP_PACKAGE_DIR})
