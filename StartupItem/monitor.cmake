# The USB arrival monitor of ConfigService.
if(TARGET OrletSharedService)
  add_library(OrletDeviceMonitor STATIC ${CMAKE_CURRENT_LIST_DIR}/CorvaneUsbDeviceMonitor.cpp)
  target_include_directories(OrletDeviceMonitor PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(OrletDeviceMonitor PUBLIC OrletSharedService)
else()
  message(STATUS "StartupItem/monitor.cmake: OrletSharedService not built yet; monitor skipped")
endif()
