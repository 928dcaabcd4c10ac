# ConfigService: the service program and the library the tests drive.
# The units name the kernel's socket that Platform/IOKit sets (ORLETSIM_DEFAULT_SOCKET).

set(_service_deps OrletDeviceMonitor OrletSharedService Toolkit CarbonTiming)

add_library(OrletConfigurationService STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ConfigurationService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SignalHandler.cpp)
target_include_directories(OrletConfigurationService PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(OrletConfigurationService PUBLIC ${_service_deps})

add_executable(ConfigService ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${CMAKE_CURRENT_LIST_DIR}/ServiceOptions.cpp)
target_link_libraries(ConfigService PRIVATE OrletConfigurationService PlatformBase)

install(TARGETS ConfigService RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/orlet)
# Units go to lib/systemd/system under the prefix (not the multiarch
# library folder, where systemd does not look); orletsim's unit ships with
# the simulator's package.
foreach(pair "orletsim;simulator" "orlet-config;orlet")
  list(GET pair 0 unit)
  list(GET pair 1 component)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/systemd/${unit}.service.in
                 ${CMAKE_CURRENT_BINARY_DIR}/systemd/${unit}.service @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/systemd/${unit}.service
          DESTINATION ${ORLET_SYSTEMD_UNITDIR} COMPONENT ${component})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
