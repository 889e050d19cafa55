# Third-party libraries, both cross-built: GoogleTest from the sources Debian's
# googletest package installs, pugixml from the static build scripts/setup.sh makes.

set(TYXO_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${TYXO_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

set(TYXO_DEPS_DIR ${CMAKE_SOURCE_DIR}/.deps CACHE PATH "Cross-built dependencies")
find_library(TYXO_PUGIXML_LIB NAMES pugixml PATHS ${TYXO_DEPS_DIR}/pugixml/lib NO_DEFAULT_PATH
             NO_CMAKE_FIND_ROOT_PATH)
if(NOT TYXO_PUGIXML_LIB)
  message(FATAL_ERROR "pugixml not found under ${TYXO_DEPS_DIR}; run scripts/setup.sh")
endif()
add_library(pugixml STATIC IMPORTED GLOBAL)
set_target_properties(pugixml PROPERTIES
  IMPORTED_LOCATION ${TYXO_PUGIXML_LIB}
  INTERFACE_INCLUDE_DIRECTORIES ${TYXO_DEPS_DIR}/pugixml/include)
