# The typed preference store over the shared preferences file, once per copy
# of the shared library: the service's and the pane's.
foreach(flavour "" Pane)
  add_library(OrletPreferences${flavour} STATIC ${CMAKE_CURRENT_LIST_DIR}/CorvaneShDrOrletUsbPreferences.cpp)
  target_include_directories(OrletPreferences${flavour} PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(OrletPreferences${flavour} PUBLIC CFPreferencesShared${flavour} CoreFoundationHeaders)
endforeach()
