# What each build installs, the one list of what users receive.
#
# Native (Linux): `cmake --install build/native --prefix PREFIX` installs the simulator library
# with its versioned names (lib/libboardlink.so.1.1.0, .so.1, .so), the headers (include/), a
# CMake package (lib/cmake/boardlink/: find_package(boardlink) gives boardlink::boardlink) and a
# pkg-config file (lib/pkgconfig/boardlink.pc). Both packages locate themselves from where they lie,
# so a prefix may be moved or copied whole.
#
# 32-bit Windows: two components, one per SDK folder of dist/ (scripts/stage-dist.sh installs
# them): windows-x86 (the board's DLL) and windows-x86-sim (the simulator's DLL), each with its
# import libraries, the headers, the export list, boardctl.exe and a CMake package (cmake/). They
# hold files of the same names, so they are installed only when named, each into its own folder.
#
# 64-bit Windows: the component windows-x64, the job forwarder.

include(CMakePackageConfigHelpers)

file(GLOB BOARDLINK_PUBLIC_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/boardlink/include/*.h)
set(_package_dir ${CMAKE_BINARY_DIR}/package)

if(NOT WIN32 AND NOT BOARDLINK_FUZZ)
  include(GNUInstallDirs)
  set(_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/boardlink)
  install(TARGETS boardlink EXPORT boardlinkTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES ${BOARDLINK_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT boardlinkTargets NAMESPACE boardlink:: DESTINATION ${_cmake_dir})
  configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/package/boardlinkConfig.cmake.in
    ${_package_dir}/boardlinkConfig.cmake INSTALL_DESTINATION ${_cmake_dir})
  # A 1.x library serves any program built for 1.y, y <= x; the version file also refuses a build
  # of another pointer size (a 32-bit program cannot load this 64-bit library).
  write_basic_package_version_file(${_package_dir}/boardlinkConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${_package_dir}/boardlinkConfig.cmake ${_package_dir}/boardlinkConfigVersion.cmake
    DESTINATION ${_cmake_dir})
  # pkg-config: the prefix is found from the .pc file's own folder (pkg-config's pcfiledir).
  file(RELATIVE_PATH BOARDLINK_PC_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
  string(REGEX REPLACE "/$" "" BOARDLINK_PC_PREFIX "${BOARDLINK_PC_PREFIX}")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/package/boardlink.pc.in ${_package_dir}/boardlink.pc @ONLY)
  install(FILES ${_package_dir}/boardlink.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

if(WIN32 AND BOARDLINK_WINDOWS_BITS EQUAL 32)
  # The package of the SDK folder: written by hand (cmake/package/boardlinkConfig-windows.cmake),
  # since it offers the import library of the consumer's toolchain (boardlink.lib for Visual C++,
  # libboardlink.dll.a for MinGW) and refuses a 64-bit build with a message that says why. The
  # version file takes every pointer size so that the refusal is the one said.
  write_basic_package_version_file(${_package_dir}/boardlinkConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
  foreach(_variant board simulator)
    if(_variant STREQUAL board)
      set(_target boardlink)
      set(_component windows-x86)
      set(_dir ${CMAKE_BINARY_DIR}/bin)
    else()
      set(_target boardlink_simulator)
      set(_component windows-x86-sim)
      set(_dir ${CMAKE_BINARY_DIR}/bin/sim)
    endif()
    install(TARGETS ${_target}
      RUNTIME DESTINATION . COMPONENT ${_component} EXCLUDE_FROM_ALL
      ARCHIVE DESTINATION . COMPONENT ${_component} EXCLUDE_FROM_ALL)
    install(FILES ${_dir}/boardlink.lib ${BOARDLINK_PUBLIC_HEADERS} ${BOARDLINK_DEF}
      DESTINATION . COMPONENT ${_component} EXCLUDE_FROM_ALL)
    install(FILES ${CMAKE_SOURCE_DIR}/cmake/package/boardlinkConfig-windows.cmake
      DESTINATION cmake RENAME boardlinkConfig.cmake COMPONENT ${_component} EXCLUDE_FROM_ALL)
    install(FILES ${_package_dir}/boardlinkConfigVersion.cmake
      DESTINATION cmake COMPONENT ${_component} EXCLUDE_FROM_ALL)
    if(TARGET boardctl)
      # The service tool ships without its debug sections and symbol table (the build keeps them).
      # cmake/strip-pe.cmake keeps the link's time stamp in the PE header (strip would write the
      # current time), so the two folders, and every install of one build, hold the same file.
      install(TARGETS boardctl RUNTIME DESTINATION . COMPONENT ${_component} EXCLUDE_FROM_ALL)
      install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\" \"-DSTRIP=${CMAKE_STRIP}\" \"-DBUILT=$<TARGET_FILE:boardctl>\"
                                            \"-DINSTALLED=\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/boardctl.exe\"
                                            -P \"${CMAKE_SOURCE_DIR}/cmake/strip-pe.cmake\"
                                    COMMAND_ERROR_IS_FATAL ANY)"
        COMPONENT ${_component} EXCLUDE_FROM_ALL)
    endif()
  endforeach()
endif()

if(WIN32 AND BOARDLINK_WINDOWS_BITS EQUAL 64 AND TARGET QuellmarEx)
  install(TARGETS QuellmarEx RUNTIME DESTINATION . COMPONENT windows-x64 EXCLUDE_FROM_ALL)
endif()
