# Header-only libraries of the build machine for a cross build. Their own config packages would put
# /usr/include on the include path, where the build machine's C library would shadow the target's; here
# each gets a package in the build tree whose target sees only the library's own folder.
function(tsp_cross_header_package package target folder)
    set(config_dir /usr/share/cmake/${package})
    if(NOT EXISTS /usr/include/${folder} OR NOT EXISTS ${config_dir}/${package}ConfigVersion.cmake)
        return()
    endif()
    set(root ${CMAKE_BINARY_DIR}/cross-headers/${package})
    file(MAKE_DIRECTORY ${root}/include)
    file(CREATE_LINK /usr/include/${folder} ${root}/include/${folder} SYMBOLIC)
    configure_file(${config_dir}/${package}ConfigVersion.cmake ${root}/${package}ConfigVersion.cmake COPYONLY)
    file(WRITE ${root}/${package}Config.cmake
         "if(NOT TARGET ${target})\n"
         "    add_library(${target} INTERFACE IMPORTED)\n"
         "    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${root}/include)\n"
         "endif()\n")
    set(${package}_DIR ${root} CACHE PATH "" FORCE)
endfunction()

tsp_cross_header_package(nlohmann_json nlohmann_json::nlohmann_json nlohmann)
tsp_cross_header_package(CLI11 CLI11::CLI11 CLI)
