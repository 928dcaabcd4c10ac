# The USB arrival monitor of ConfigService.
add_library(OrletDeviceMonitor STATIC ${CMAKE_CURRENT_LIST_DIR}/CorvaneUsbDeviceMonitor.cpp)
target_include_directories(OrletDeviceMonitor PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(OrletDeviceMonitor PUBLIC OrletSharedService)
