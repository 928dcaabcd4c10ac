# The install manifest: `cmake --install` writes, as its very last step,
# <prefix>/<datadir>/orlet/install-manifest.txt, the list of every file this
# install placed and of every folder it had to create for them, so that the
# uninstaller removes exactly those (Uninstaller/Resources/uninstall.ss) and
# nothing that was there before.
#
# Include this file from the top CMakeLists.txt before the rooms: it adds
# one install step that runs first (it notes which of the folders the
# install will write into exist already) and defers the step that writes the
# manifest to the end of the top directory, after every other install rule.
#
# The manifest names the files where they finally live, without DESTDIR (a
# staged install or a package installs them there); it is written below
# DESTDIR like every other file. Lines:
#   # comment
#   prefix <install prefix>
#   file <absolute path>      one per installed file, the manifest included
#   folder <absolute path>    deepest first: each folder this install created
# A re-install keeps what the manifest it replaces listed and still exists.

set(ORLET_INSTALL_MANIFEST_RELATIVE "${CMAKE_INSTALL_DATADIR}/orlet/install-manifest.txt")

install(CODE "set(_orlet_manifest_relative [==[${ORLET_INSTALL_MANIFEST_RELATIVE}]==])
set(_orlet_build_dir [==[${CMAKE_BINARY_DIR}]==])")

# First step: which folders exist before anything is installed. The folders
# an install writes into are the destinations of the generated install
# scripts; each destination and its parents are noted, and for a destination
# that receives a whole folder tree, the folders already inside it.
install(CODE [==[
  get_filename_component(_orlet_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
  set(_orlet_destdir "$ENV{DESTDIR}")
  set(_orlet_manifest "${_orlet_prefix}/${_orlet_manifest_relative}")

  file(GLOB_RECURSE _orlet_scripts "${_orlet_build_dir}/cmake_install.cmake")
  set(_orlet_destinations "")
  set(_orlet_existed "")
  foreach(_orlet_script IN LISTS _orlet_scripts)
    file(STRINGS "${_orlet_script}" _orlet_lines REGEX "file\\(INSTALL DESTINATION \"")
    foreach(_orlet_line IN LISTS _orlet_lines)
      string(REGEX MATCH "DESTINATION \"([^\"]*)\" TYPE ([A-Z_]+)" _orlet_match "${_orlet_line}")
      set(_orlet_destination "${CMAKE_MATCH_1}")
      string(REPLACE "\${CMAKE_INSTALL_PREFIX}" "${_orlet_prefix}" _orlet_destination "${_orlet_destination}")
      if(NOT IS_ABSOLUTE "${_orlet_destination}")
        set(_orlet_destination "${_orlet_prefix}/${_orlet_destination}")
      endif()
      list(APPEND _orlet_destinations "${_orlet_destination}")
      if(CMAKE_MATCH_2 STREQUAL "DIRECTORY" AND IS_DIRECTORY "${_orlet_destdir}${_orlet_destination}")
        file(GLOB_RECURSE _orlet_inside LIST_DIRECTORIES true "${_orlet_destdir}${_orlet_destination}/*")
        foreach(_orlet_path IN LISTS _orlet_inside)
          if(IS_DIRECTORY "${_orlet_path}")
            string(LENGTH "${_orlet_destdir}" _orlet_length)
            string(SUBSTRING "${_orlet_path}" ${_orlet_length} -1 _orlet_path)
            list(APPEND _orlet_existed "${_orlet_path}")
          endif()
        endforeach()
      endif()
    endforeach()
  endforeach()
  get_filename_component(_orlet_manifest_dir "${_orlet_manifest}" DIRECTORY)
  list(APPEND _orlet_destinations "${_orlet_manifest_dir}")

  foreach(_orlet_dir IN LISTS _orlet_destinations)
    while(NOT _orlet_dir STREQUAL "/" AND NOT _orlet_dir STREQUAL "")
      if(IS_DIRECTORY "${_orlet_destdir}${_orlet_dir}")
        list(APPEND _orlet_existed "${_orlet_dir}")
      endif()
      get_filename_component(_orlet_dir "${_orlet_dir}" DIRECTORY)
    endwhile()
  endforeach()

  # What an earlier install of this system listed and is still there stays
  # ours.
  set(_orlet_kept_files "")
  set(_orlet_kept_folders "")
  if(EXISTS "${_orlet_destdir}${_orlet_manifest}")
    file(STRINGS "${_orlet_destdir}${_orlet_manifest}" _orlet_lines)
    foreach(_orlet_line IN LISTS _orlet_lines)
      if(_orlet_line MATCHES "^file (/.*)$" AND EXISTS "${_orlet_destdir}${CMAKE_MATCH_1}")
        list(APPEND _orlet_kept_files "${CMAKE_MATCH_1}")
      elseif(_orlet_line MATCHES "^folder (/.*)$" AND IS_DIRECTORY "${_orlet_destdir}${CMAKE_MATCH_1}")
        list(APPEND _orlet_kept_folders "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endif()
]==])

function(_orlet_write_install_manifest)
  install(CODE [==[
    set(_orlet_files ${_orlet_kept_files} ${CMAKE_INSTALL_MANIFEST_FILES} "${_orlet_manifest}")
    list(REMOVE_DUPLICATES _orlet_files)

    # The folders above each file that were not there at the start.
    set(_orlet_created ${_orlet_kept_folders})
    foreach(_orlet_file IN LISTS _orlet_files)
      get_filename_component(_orlet_dir "${_orlet_file}" DIRECTORY)
      while(NOT _orlet_dir STREQUAL "/" AND NOT _orlet_dir STREQUAL "")
        list(FIND _orlet_existed "${_orlet_dir}" _orlet_index)  # (no IN_LIST: install scripts run without policies)
        if(NOT _orlet_index EQUAL -1)
          break()
        endif()
        list(APPEND _orlet_created "${_orlet_dir}")
        get_filename_component(_orlet_dir "${_orlet_dir}" DIRECTORY)
      endwhile()
    endforeach()
    list(REMOVE_DUPLICATES _orlet_created)

    # Deepest first, so that each folder is empty when its turn comes.
    set(_orlet_by_depth "")
    foreach(_orlet_dir IN LISTS _orlet_created)
      string(REGEX REPLACE "[^/]" "" _orlet_slashes "${_orlet_dir}")
      string(LENGTH "${_orlet_slashes}" _orlet_depth)
      math(EXPR _orlet_key "10000 - ${_orlet_depth}")
      list(APPEND _orlet_by_depth "${_orlet_key} ${_orlet_dir}")
    endforeach()
    list(SORT _orlet_by_depth)

    set(_orlet_text "# Orlet support software: what `cmake --install` placed here; the uninstaller removes exactly this.\n")
    string(APPEND _orlet_text "prefix ${_orlet_prefix}\n")
    foreach(_orlet_file IN LISTS _orlet_files)
      string(APPEND _orlet_text "file ${_orlet_file}\n")
    endforeach()
    foreach(_orlet_entry IN LISTS _orlet_by_depth)
      string(SUBSTRING "${_orlet_entry}" 5 -1 _orlet_dir)
      string(APPEND _orlet_text "folder ${_orlet_dir}\n")
    endforeach()
    message(STATUS "Installing: ${_orlet_destdir}${_orlet_manifest}")
    file(WRITE "${_orlet_destdir}${_orlet_manifest}" "${_orlet_text}")
    file(CHMOD "${_orlet_destdir}${_orlet_manifest}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  ]==])
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _orlet_write_install_manifest)
