# The layers of the code, lowest first, and which folder of src/ may include
# which. A folder includes headers of its own, of the layers its layer names
# below, and of the folders its entry in the within-layer table names. The
# configure step, the build (a stamp over every source) and ctest run the check;
# a new folder of src/ must be entered here before anything in it builds.
#
#   layer        folders                 may include the layers
#   ground       platform frame          -
#   link         wirepkt wire link       ground
#   engine       keys store protocol     ground link
#   application  app                     ground link engine
#   frontends    ui cli prompt           ground link engine application
#   beside       sim                     ground link engine
#
# Within a layer:  wire -> wirepkt,  link -> wirepkt,
#                  store -> keys,  protocol -> keys store.
# Nothing includes sim. Bare includes ("x.h") name a header of the same folder,
# or one the build generates (corva_version.h).
#
# Script mode: cmake -DCORVA_LAYERS_ROOT=<dir> -P layers.cmake checks <dir> and
# exits non-zero naming every include that breaks the table.

cmake_policy(PUSH)
cmake_policy(VERSION 3.25)
set(CORVA_LAYER_ORDER ground link engine application frontends beside)
set(CORVA_LAYER_ground platform frame)
set(CORVA_LAYER_link wirepkt wire link)
set(CORVA_LAYER_engine keys store protocol)
set(CORVA_LAYER_application app)
set(CORVA_LAYER_frontends ui cli prompt)
set(CORVA_LAYER_beside sim)

set(CORVA_LAYER_BELOW_ground "")
set(CORVA_LAYER_BELOW_link ground)
set(CORVA_LAYER_BELOW_engine ground link)
set(CORVA_LAYER_BELOW_application ground link engine)
set(CORVA_LAYER_BELOW_frontends ground link engine application)
set(CORVA_LAYER_BELOW_beside ground link engine)

set(CORVA_WITHIN_wire wirepkt)
set(CORVA_WITHIN_link wirepkt)
set(CORVA_WITHIN_store keys)
set(CORVA_WITHIN_protocol keys store)

set(CORVA_GENERATED_HEADERS corva_version.h)

# The layer of a folder of src/, or "" when the table does not name it.
function(corva_layer_of folder out)
  set(found "")
  foreach(layer ${CORVA_LAYER_ORDER})
    if(folder IN_LIST CORVA_LAYER_${layer})
      set(found ${layer})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Checks every source and header below root (laid out as src/ is: one folder per
# library) and sets out to the list of broken rules, empty when all hold.
function(corva_check_layers root out)
  set(problems "")
  file(GLOB_RECURSE files RELATIVE ${root} ${root}/*.h ${root}/*.cpp ${root}/*.c)
  list(SORT files)
  foreach(file ${files})
    string(REGEX REPLACE "/.*" "" folder "${file}")
    get_filename_component(dir "${root}/${file}" DIRECTORY)
    if(folder STREQUAL file)
      list(APPEND problems "${file}: a file outside every folder of the layer table")
      continue()
    endif()
    corva_layer_of(${folder} layer)
    if(layer STREQUAL "")
      list(APPEND problems "${file}: the folder ${folder} is not in the layer table (cmake/layers.cmake)")
      continue()
    endif()
    file(STRINGS "${root}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      if(NOT header MATCHES "/")
        if(NOT EXISTS "${dir}/${header}" AND NOT header IN_LIST CORVA_GENERATED_HEADERS)
          list(APPEND problems "${file}: includes \"${header}\", which is neither in its folder nor generated")
        endif()
        continue()
      endif()
      string(REGEX REPLACE "/.*" "" target "${header}")
      if(target STREQUAL folder)
        continue()
      endif()
      corva_layer_of(${target} target_layer)
      if(target_layer STREQUAL "")
        list(APPEND problems "${file}: includes \"${header}\" of ${target}, a folder not in the layer table")
      elseif(target_layer STREQUAL layer)
        if(NOT target IN_LIST CORVA_WITHIN_${folder})
          list(APPEND problems "${file}: includes \"${header}\": ${folder} may not include ${target} (both ${layer})")
        endif()
      elseif(NOT target_layer IN_LIST CORVA_LAYER_BELOW_${layer})
        list(APPEND problems "${file}: includes \"${header}\": ${folder} (${layer}) may not include ${target} (${target_layer})")
      endif()
    endforeach()
  endforeach()
  set(${out} "${problems}" PARENT_SCOPE)
endfunction()

cmake_policy(POP)

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
  if(NOT DEFINED CORVA_LAYERS_ROOT)
    message(FATAL_ERROR "usage: cmake -DCORVA_LAYERS_ROOT=<dir> [-DCORVA_LAYERS_STAMP=<file>] -P layers.cmake")
  endif()
  corva_check_layers(${CORVA_LAYERS_ROOT} problems)
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "layer violations in ${CORVA_LAYERS_ROOT}:\n  ${text}")
  endif()
  if(DEFINED CORVA_LAYERS_STAMP)
    file(TOUCH ${CORVA_LAYERS_STAMP})
  endif()
endif()
