# The platform services among the plug-ins: the application updater and crash reporting, with the small HTTP
# client they share. Included from this folder's CMakeLists.txt.
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/net ${CMAKE_CURRENT_BINARY_DIR}/net)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/updater ${CMAKE_CURRENT_BINARY_DIR}/updater)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/crash_report ${CMAKE_CURRENT_BINARY_DIR}/crash_report)
