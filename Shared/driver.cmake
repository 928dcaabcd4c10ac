# Driver access library: the registry entry, the user-client connection and
# its listener, the settings channel, configuration messages and the settings
# model. Built twice from the same sources, once per call form:
#   OrletSharedService  32-bit call forms (the configuration service)
#   OrletSharedPane     64-bit call forms (the preference pane)
set(ORLET_DRIVER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CorvaneDriverCall.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CorvaneShDrOrletUsbDeviceEntry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CorvaneShDrOrletUsbUserClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CorvaneUsbOrletUserClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CorvaneUsbOrletPreferences.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CorvaneUsbOrletConfigurableDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DriverVersionText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DriverStatusRules.cpp
)

foreach(flavour Service Pane)
  add_library(OrletShared${flavour} STATIC ${ORLET_DRIVER_SOURCES})
  target_include_directories(OrletShared${flavour} PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  set(_preferences OrletPreferences)
  if(flavour STREQUAL "Pane")
    set(_preferences OrletPreferencesPane)
  endif()
  target_link_libraries(OrletShared${flavour} PUBLIC ${_preferences} IOKit CoreFoundation CarbonTiming
                        Threads::Threads)
endforeach()
target_compile_definitions(OrletSharedPane PRIVATE ORLET_DRIVER_CALLS_64=1)
