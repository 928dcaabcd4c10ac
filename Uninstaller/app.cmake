# The Uninstaller application bundle, Uninstaller.app, in the platform's
# layout:
#   Contents/Info.plist
#   Contents/MacOS/       Uninstaller, and the auxiliary executables
#                         UninstallerHelper, PruneMIDI, PruneLoginItem,
#                         RemoveListed
#   Contents/Resources/   uninstall.ss, usr_uninstall.ss, readme.rtf, the
#                         layout Uninstaller.ui and <lang>.lproj/Localizable.strings;
#                         de.lproj/readme.rtf, found before readme.rtf in German;
#                         orlet-uninstaller.svg, the windows' icon (CFBundleIconFile)
# The same layout is built in the build tree and installed below
# lib/orlet/Applications, so the program finds its pieces the same way in both.
# removal.cmake (included before this file) makes the scripts and the tools.

# The window flow without the engine: the program links the real engine, the
# window-flow tests a scripted one with the same C entry. An object library,
# so that the controller's class registration is never dropped by the linker
# (nothing calls it by name; the layout makes it).
add_library(UninstallerWindowFlow OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/UninstallerController.cpp
  "${CMAKE_CURRENT_LIST_DIR}/NSBundle+CorvaneUninstaller.cpp")
target_include_directories(UninstallerWindowFlow PUBLIC ${CMAKE_CURRENT_LIST_DIR}
  PRIVATE $<TARGET_PROPERTY:UninstallerEngine,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(UninstallerWindowFlow PUBLIC Foundation AppKit CarbonAppleEvents PrivilegedHelper)

# The bundle and its resource list are cache entries so that the tests
# (tests/Uninstaller-app) find the one and copy the other.
set(ORLET_UNINSTALLER_APP "${CMAKE_CURRENT_BINARY_DIR}/Uninstaller.app" CACHE INTERNAL "The built Uninstaller.app")
set(_uninstaller_contents "${ORLET_UNINSTALLER_APP}/Contents")

# The bundle's resources, as source files and their names inside Resources/.
set(ORLET_UNINSTALLER_RESOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Bundle/Uninstaller.ui Uninstaller.ui
  ${CMAKE_CURRENT_LIST_DIR}/Bundle/readme.rtf readme.rtf
  ${CMAKE_CURRENT_LIST_DIR}/Bundle/de.lproj/readme.rtf de.lproj/readme.rtf
  ${CMAKE_CURRENT_LIST_DIR}/Bundle/en.lproj/Localizable.strings en.lproj/Localizable.strings
  ${CMAKE_CURRENT_LIST_DIR}/Bundle/de.lproj/Localizable.strings de.lproj/Localizable.strings
  ${PROJECT_SOURCE_DIR}/packaging/icons/orlet-uninstaller.svg orlet-uninstaller.svg)
foreach(_script IN LISTS ORLET_UNINSTALLER_SCRIPTS)
  get_filename_component(_name "${_script}" NAME)
  list(APPEND ORLET_UNINSTALLER_RESOURCES "${_script}" "${_name}")
endforeach()
set(ORLET_UNINSTALLER_RESOURCES "${ORLET_UNINSTALLER_RESOURCES}" CACHE INTERNAL
  "The Uninstaller's resources: source file, then name inside Resources/")

set(_bundle_files "")
set(_resources ${ORLET_UNINSTALLER_RESOURCES})
while(_resources)
  list(POP_FRONT _resources _source _name)
  set(_target_file "${_uninstaller_contents}/Resources/${_name}")
  add_custom_command(OUTPUT "${_target_file}"
    COMMAND ${CMAKE_COMMAND} -E copy "${_source}" "${_target_file}"
    DEPENDS "${_source}" VERBATIM)
  list(APPEND _bundle_files "${_target_file}")
endwhile()

set(ORLET_UNINSTALLER_TOOLS UninstallerHelper PruneMIDI PruneLoginItem RemoveListed)
foreach(_tool IN LISTS ORLET_UNINSTALLER_TOOLS)
  set(_target_file "${_uninstaller_contents}/MacOS/${_tool}")
  add_custom_command(OUTPUT "${_target_file}"
    COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${_tool}>" "${_target_file}"
    DEPENDS ${_tool} VERBATIM)
  list(APPEND _bundle_files "${_target_file}")
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/Bundle/Info.plist.in "${_uninstaller_contents}/Info.plist" @ONLY)

add_executable(Uninstaller ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${CMAKE_CURRENT_LIST_DIR}/ScreenshotOption.cpp
  ${_bundle_files})
# Foundation first: it carries Core Foundation, which the framework's static
# libraries must not bring a second copy of.
target_link_libraries(Uninstaller PRIVATE Foundation AppKit UninstallerWindowFlow UninstallerEngine PrivilegedHelper)
# Installed, the shared stand-in libraries lie in lib/orlet of the prefix,
# four levels above lib/orlet/Applications/Uninstaller.app/Contents/MacOS.
set_target_properties(Uninstaller PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY "${_uninstaller_contents}/MacOS"
  INSTALL_RPATH "$ORIGIN/../../../..")

set(_installed_contents "lib/orlet/Applications/Uninstaller.app/Contents")
install(TARGETS Uninstaller RUNTIME DESTINATION "${_installed_contents}/MacOS")
foreach(_tool IN LISTS ORLET_UNINSTALLER_TOOLS)
  install(PROGRAMS "${_uninstaller_contents}/MacOS/${_tool}" DESTINATION "${_installed_contents}/MacOS")
endforeach()
install(FILES "${_uninstaller_contents}/Info.plist" DESTINATION "${_installed_contents}")
set(_resources ${ORLET_UNINSTALLER_RESOURCES})
while(_resources)
  list(POP_FRONT _resources _source _name)
  get_filename_component(_folder "${_name}" DIRECTORY)
  if(_name MATCHES "\\.ss$")
    install(PROGRAMS "${_uninstaller_contents}/Resources/${_name}" DESTINATION "${_installed_contents}/Resources/${_folder}")
  else()
    install(FILES "${_uninstaller_contents}/Resources/${_name}" DESTINATION "${_installed_contents}/Resources/${_folder}")
  endif()
endwhile()

# The program that the polkit action names: pkexec starts it as root when the
# helper tool repairs itself, and it runs only the installed bundle's
# UninstallerHelper (Platform/Authorization).
orlet_add_privileged_tool_runner(run-privileged-tool
  "${CMAKE_INSTALL_PREFIX}/${_installed_contents}/MacOS/UninstallerHelper")
install(TARGETS run-privileged-tool RUNTIME DESTINATION "${ORLET_TOOL_RUNNER_INSTALL_DIR}")
