# cmake -DSOURCE_DIR=... -DSTAMP=... -P CheckLayers.cmake
# The code is layered: framework <- platform <- services <- prerequisites <- workflow <- app. A file may include
# headers of its own layer and of the layers below it, never of a layer above; this script
# fails on the first include that points up, naming the file and the line. res/ holds the
# executable's resources and belongs to the top: only app/ may include its headers (the
# string table's ids, which every layer uses, are in services/StringIds.h).
set(layers framework platform services prerequisites workflow app)
set(top_level_folders res)

list(LENGTH layers layer_count)
set(problems "")
foreach(level RANGE 0 ${layer_count})
  if(level EQUAL layer_count)
    break()
  endif()
  list(GET layers ${level} layer)
  file(GLOB sources "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp" "${SOURCE_DIR}/${layer}/*.in")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z_]+)/.*$" "\\1" included "${line}")
      list(FIND layers "${included}" included_level)
      list(FIND top_level_folders "${included}" top_level)
      if(top_level GREATER -1)
        math(EXPR included_level "${layer_count} - 1")
      endif()
      if(included_level GREATER level)
        file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
        string(APPEND problems "\n  ${shown}: ${line}  (${layer} may not depend on ${included})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "An include points up the layers (framework <- platform <- services <- prerequisites <- workflow <- app):${problems}")
endif()
if(STAMP)
  file(WRITE "${STAMP}" "layers checked\n")
endif()
