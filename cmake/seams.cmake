# The platform seams. Each is one header, <name>.h, that every platform
# shares, and one source file per platform beside it: <name>_posix.cpp
# (Linux) and <name>_win32.cpp (Windows, cmake/mingw-w64-x86_64.cmake). The
# rest of the code is the same on both; no other file or folder is chosen
# by platform.
if(WIN32)
  set(ORVEL_PLATFORM win32)
else()
  set(ORVEL_PLATFORM posix)
endif()

# orvel_seams(TARGET NAME...): builds TARGET with the form of each seam NAME
# (a path below the calling folder, without its suffix) for the platform
# built for. Both forms and the header must be there, so that a seam
# missing one is found on either platform's build.
function(orvel_seams target)
  foreach(name ${ARGN})
    foreach(part ${name}.h ${name}_posix.cpp ${name}_win32.cpp)
      if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${part})
        message(FATAL_ERROR "seam ${name} of ${target}: ${part} is missing")
      endif()
    endforeach()
    target_sources(${target} PRIVATE ${name}_${ORVEL_PLATFORM}.cpp)
  endforeach()
endfunction()
