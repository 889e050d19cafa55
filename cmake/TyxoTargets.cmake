# How the project's targets are made. Library folders are globbed so that adding a
# source file needs no list edit; tests are one executable per *_test.cpp file.

# Sources of the SDK proper, collected from core/, comm/ and printer/.
set_property(GLOBAL PROPERTY TYXO_SDK_SOURCES "")
function(tyxo_collect_sources)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set_property(GLOBAL APPEND PROPERTY TYXO_SDK_SOURCES ${_srcs})
endfunction()

# The SDK's code as one static library: its layers call each other both ways
# (the helpers hold the printer model, the printer model uses the helpers).
function(tyxo_add_sdk_library)
  get_property(_srcs GLOBAL PROPERTY TYXO_SDK_SOURCES)
  add_library(tyxo_sdk STATIC ${_srcs})
  target_include_directories(tyxo_sdk PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(tyxo_sdk PUBLIC tyxo_snmp pugixml ws2_32 iphlpapi setupapi ole32 oleaut32 uuid
                        advapi32 shell32 shlwapi gdiplus gdi32 user32 version winspool)
  add_library(tyxo_core ALIAS tyxo_sdk)
  add_library(tyxo_comm ALIAS tyxo_sdk)
  add_library(tyxo_printer ALIAS tyxo_sdk)
endfunction()

# A static library from every .cpp of a folder (the folder may still be empty).
function(tyxo_add_glob_library name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT _srcs)
    set(_stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${_stub} "// ${name} has no sources yet.\n")
    set(_srcs ${_stub})
  endif()
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()

# Windows path of a build-tree file as the programs under Wine see it (drive Z:).
function(tyxo_wine_path out path)
  string(REPLACE "/" "\\\\" _p "${path}")
  set(${out} "Z:${_p}" PARENT_SCOPE)
endfunction()
