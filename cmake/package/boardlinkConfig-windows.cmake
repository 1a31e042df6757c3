# boardlink for 32-bit Windows: the SDK folder this file lies in (its cmake/ folder), the board's
# DLL or the simulator's, which have the same name and exports. It gives the imported target
# boardlink::boardlink: boardlink.dll, the import library of the compiler in use (boardlink.lib
# for Visual C++ and compilers like it, libboardlink.dll.a for MinGW) and the folder of boardlink.h.
#
#   cmake -A Win32 -DCMAKE_PREFIX_PATH=C:/sdk/windows-x86 ...      (or -Dboardlink_DIR=C:/sdk/windows-x86/cmake)
#
#   find_package(boardlink 1.1 REQUIRED)
#   target_link_libraries(app PRIVATE boardlink::boardlink)
#   # the DLL beside the program, so that it runs from the build folder:
#   add_custom_command(TARGET app POST_BUILD COMMAND ${CMAKE_COMMAND} -E copy_if_different
#                      $<TARGET_RUNTIME_DLLS:app> $<TARGET_FILE_DIR:app> COMMAND_EXPAND_LISTS)
#
# Every path is found from this file's own folder: the SDK folder may lie anywhere. The DLL is a
# 32-bit one, so a build for 64-bit Windows, or for another system, is refused with the reason.

get_filename_component(_boardlink_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

if(NOT WIN32)
  set(boardlink_FOUND FALSE)
  string(CONCAT boardlink_NOT_FOUND_MESSAGE
    "${_boardlink_root} is the boardlink SDK for 32-bit Windows programs, and this build is for "
    "${CMAKE_SYSTEM_NAME}. For Linux, build the project and install it (cmake --install), which "
    "installs the simulator library with its own package.")
  unset(_boardlink_root)
  return()
endif()

if(NOT DEFINED CMAKE_SIZEOF_VOID_P)
  set(boardlink_FOUND FALSE)
  string(CONCAT boardlink_NOT_FOUND_MESSAGE
    "boardlink: the pointer size of this build is not known yet: enable C or C++ "
    "(project(... LANGUAGES C) or enable_language(C)) before find_package(boardlink).")
  unset(_boardlink_root)
  return()
endif()

if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  math(EXPR _boardlink_bits "${CMAKE_SIZEOF_VOID_P} * 8")
  set(boardlink_FOUND FALSE)
  string(CONCAT boardlink_NOT_FOUND_MESSAGE
    "boardlink.dll in ${_boardlink_root} is a 32-bit (x86) DLL, and this build makes "
    "${_boardlink_bits}-bit programs, which cannot load it (Windows error 193, "
    "ERROR_BAD_EXE_FORMAT). Configure a 32-bit build: with Visual Studio, cmake -A Win32; with "
    "Ninja or NMake, from the x86 Developer Command Prompt (vcvars32.bat); with MinGW-w64, its "
    "i686 compiler (i686-w64-mingw32-gcc).")
  unset(_boardlink_bits)
  unset(_boardlink_root)
  return()
endif()

if(MINGW)
  set(_boardlink_implib "${_boardlink_root}/libboardlink.dll.a")
else()
  set(_boardlink_implib "${_boardlink_root}/boardlink.lib")
endif()

foreach(_boardlink_file IN ITEMS "${_boardlink_root}/boardlink.dll" "${_boardlink_implib}"
                                 "${_boardlink_root}/boardlink.h" "${_boardlink_root}/boardlink_version.h")
  if(NOT EXISTS "${_boardlink_file}")
    set(boardlink_FOUND FALSE)
    string(CONCAT boardlink_NOT_FOUND_MESSAGE
      "boardlink: ${_boardlink_file} is missing: the SDK folder ${_boardlink_root} is not whole.")
    unset(_boardlink_file)
    unset(_boardlink_implib)
    unset(_boardlink_root)
    return()
  endif()
endforeach()
unset(_boardlink_file)

if(NOT TARGET boardlink::boardlink)
  add_library(boardlink::boardlink SHARED IMPORTED)
  set_target_properties(boardlink::boardlink PROPERTIES
    IMPORTED_LOCATION "${_boardlink_root}/boardlink.dll"
    IMPORTED_IMPLIB "${_boardlink_implib}"
    INTERFACE_INCLUDE_DIRECTORIES "${_boardlink_root}")
endif()

unset(_boardlink_implib)
unset(_boardlink_root)
