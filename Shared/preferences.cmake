# The typed preference store over the shared preferences file.
add_library(OrletPreferences STATIC ${CMAKE_CURRENT_LIST_DIR}/CorvaneShDrOrletUsbPreferences.cpp)
target_include_directories(OrletPreferences PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(OrletPreferences PUBLIC CFPreferencesShared CoreFoundationHeaders)
