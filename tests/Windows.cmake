# What only the Windows build has to show: the DLL's export and import tables.
set(TSP_ENTRY_POINTS HXBRegisterPlugin HXBRegisterComponent HXBStartup HXBGetClassFactory HXBCanUnloadNow
                     HXBShutdown)
string(REPLACE ";" "\\;" TSP_ENTRY_POINTS_ARG "${TSP_ENTRY_POINTS}")
set(TSP_CHECK_PE ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP})

add_test(NAME PluginExportsOnlyEntryPoints
         COMMAND ${TSP_CHECK_PE} -DBINARY=$<TARGET_FILE:tsparser_hxb> "-DEXPORTS=${TSP_ENTRY_POINTS_ARG}"
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/CheckPeTables.cmake)
# The check must see a wrong table: the incomplete module has all entry points but one.
add_test(NAME ExportCheckRefusesAnIncompleteModule
         COMMAND ${TSP_CHECK_PE} -DBINARY=$<TARGET_FILE:tsparser_test_incomplete_hxb>
                 "-DEXPORTS=${TSP_ENTRY_POINTS_ARG}" -P ${CMAKE_CURRENT_SOURCE_DIR}/CheckPeTables.cmake)
set_tests_properties(ExportCheckRefusesAnIncompleteModule
                     PROPERTIES PASS_REGULAR_EXPRESSION "exports:[ \n]*HXBCanUnloadNow;HXBGetClassFactory;HXBRegisterComponent;HXBRegisterPlugin;HXBStartup\n")

# The plug-in needs KERNEL32 and the C runtime alone; the programs may also split their command line.
add_test(NAME tsparser_hxb.ImportsOnlySystemDlls
         COMMAND ${TSP_CHECK_PE} -DBINARY=$<TARGET_FILE:tsparser_hxb> -P ${CMAKE_CURRENT_SOURCE_DIR}/CheckPeTables.cmake)
# The programs are checked once all are defined: the tools come after the tests.
function(tsp_check_program_imports)
    foreach(target IN ITEMS tsparser_tests tsparser_allocation_tests tsparse hdvmux)
        if(TARGET ${target})
            add_test(NAME ${target}.ImportsOnlySystemDlls
                     COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DBINARY=$<TARGET_FILE:${target}>
                             -DSYSTEM_DLLS=shell32.dll -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CheckPeTables.cmake)
        endif()
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tsp_check_program_imports)
