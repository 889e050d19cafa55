# How the project's targets are made. Library folders are globbed so that adding a
# source file needs no list edit; tests are one executable per *_test.cpp file.

# The SDK's layers, each a static library of every .cpp of its folder that links the layers
# below it alone: core <- snmp <- comm <- printer <- com. A layer is compiled against an
# include root of its own, in which only its folder (and the header-only folders named by
# HEADERS) are linked; the layers below add theirs. An include of a layer above is therefore
# not found, and a call into one fails to link the layer's check DLL (tyxo_layer_check).
function(tyxo_add_layer name folder)
  cmake_parse_arguments(PARSE_ARGV 2 _layer "" "" "HEADERS;LINKS")
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  add_library(${name} STATIC ${_srcs})
  set(_root ${CMAKE_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${_root})
  foreach(_dir IN ITEMS ${folder} ${_layer_HEADERS})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${_dir} ${_root}/${_dir} SYMBOLIC)
  endforeach()
  target_include_directories(${name} PUBLIC ${_root})
  target_link_libraries(${name} PUBLIC ${_layer_LINKS})
endfunction()

# A DLL made of the whole of a layer and what it links: Windows resolves every symbol of a
# DLL when it is linked, so a layer that calls into one above it fails the build here even
# when every program links all layers. Never run; kept out of the folder of the programs.
function(tyxo_layer_check name)
  set(_check ${name}_layer_check)
  set(_stub ${CMAKE_CURRENT_BINARY_DIR}/${_check}.cpp)
  file(WRITE ${_stub} "// The layer ${name} linked alone.\n")
  add_library(${_check} SHARED ${_stub})
  target_link_libraries(${_check} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}>")
  target_link_options(${_check} PRIVATE -Wl,--exclude-all-symbols)
  set_target_properties(${_check} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layercheck
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layercheck)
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
