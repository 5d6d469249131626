# The header-only libraries taken from Debian's packages (nlohmann-json for
# the JSON lines, CLI11 for the command line's options). The MinGW-w64 build
# must not search /usr/include, whose Linux headers would stand before its
# own, so each library's folder is linked into one folder of the build tree
# and only that folder is offered, on both platforms alike.
set(ORVEL_HEADER_ONLY_DIR ${CMAKE_BINARY_DIR}/header_only)
# Each library as FOLDER=PACKAGE: its folder under /usr/include and the
# Debian package that installs it (scripts/deps).
foreach(library nlohmann=nlohmann-json3-dev CLI=libcli11-dev)
  string(REPLACE "=" ";" library ${library})
  list(GET library 0 folder)
  list(GET library 1 package)
  if(NOT IS_DIRECTORY /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: install ${package} (scripts/deps)")
  endif()
  file(MAKE_DIRECTORY ${ORVEL_HEADER_ONLY_DIR})
  file(CREATE_LINK /usr/include/${folder} ${ORVEL_HEADER_ONLY_DIR}/${folder} SYMBOLIC)
endforeach()

# orvel_header_only(TARGET [PRIVATE|PUBLIC|INTERFACE]): TARGET includes the
# header-only libraries (PRIVATE unless told), as system headers so that
# their code is not held to our warnings.
function(orvel_header_only target)
  set(scope PRIVATE)
  if(ARGC GREATER 1)
    set(scope ${ARGV1})
  endif()
  target_include_directories(${target} SYSTEM ${scope} ${ORVEL_HEADER_ONLY_DIR})
endfunction()
