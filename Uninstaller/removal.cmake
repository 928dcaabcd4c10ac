# What the uninstaller removes with: the scripts "uninstall.ss" (run as root
# by the helper tool) and "usr_uninstall.ss" (run as the user), and the
# pruning tools PruneMIDI and PruneLoginItem, and RemoveListed, which removes
# what the install manifest lists. The application bundle copies
# them in: ORLET_UNINSTALLER_SCRIPTS into Contents/Resources, the tools into
# Contents/MacOS.

add_library(OrletPruneSupport STATIC ${CMAKE_CURRENT_LIST_DIR}/PruneSupport/MarkedFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PruneSupport/TrustedWalk.cpp)
target_include_directories(OrletPruneSupport PUBLIC ${CMAKE_CURRENT_LIST_DIR}/PruneSupport)
target_link_libraries(OrletPruneSupport PUBLIC PlatformBase)

add_executable(PruneMIDI ${CMAKE_CURRENT_LIST_DIR}/PruneMIDI/main.cpp)
target_link_libraries(PruneMIDI PRIVATE OrletPruneSupport)
add_executable(PruneLoginItem ${CMAKE_CURRENT_LIST_DIR}/PruneLoginItem/main.cpp)
target_link_libraries(PruneLoginItem PRIVATE OrletPruneSupport)
# uninstall.ss removes the listed files through RemoveListed, which walks
# each path with openat from / (a shell cannot). It needs only the C and C++
# libraries, so the detached finisher can run a copy of it from /tmp.
add_executable(RemoveListed ${CMAKE_CURRENT_LIST_DIR}/RemoveListed/main.cpp)
target_link_libraries(RemoveListed PRIVATE OrletPruneSupport)

# uninstall.ss learns where the install manifest of this build's prefix lies
# (cmake/InstallManifest.cmake writes it); it also finds the manifest of an
# installation that contains the script itself.
# The same place as cmake/InstallManifest.cmake writes it to.
set(ORLET_INSTALL_MANIFEST_RELATIVE "${CMAKE_INSTALL_DATADIR}/orlet/install-manifest.txt")
set(ORLET_INSTALL_MANIFEST "${CMAKE_INSTALL_PREFIX}/${ORLET_INSTALL_MANIFEST_RELATIVE}")
set(_orlet_script_permissions
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Resources/uninstall.ss.in ${CMAKE_CURRENT_BINARY_DIR}/uninstall.ss
               @ONLY FILE_PERMISSIONS ${_orlet_script_permissions})
configure_file(${CMAKE_CURRENT_LIST_DIR}/Resources/usr_uninstall.ss ${CMAKE_CURRENT_BINARY_DIR}/usr_uninstall.ss
               COPYONLY FILE_PERMISSIONS ${_orlet_script_permissions})
set(ORLET_UNINSTALLER_SCRIPTS ${CMAKE_CURRENT_BINARY_DIR}/uninstall.ss ${CMAKE_CURRENT_BINARY_DIR}/usr_uninstall.ss)
