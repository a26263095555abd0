# The include check against small trees of its own: each include form it
# must refuse, in a tree where the header it names exists, fails the check
# and is named in its output; the form it must take passes.
#   cmake -DCHECK=<includes.cmake> -DWORK=<scratch folder> -P includes_selftest.cmake
cmake_minimum_required(VERSION 3.20)
set(cases
    "\"../app/x.h\"|refused"
    "\"engine/../app/x.h\"|refused"
    "\"./y.h\"|refused"
    "\"engine/./y.h\"|refused"
    "\"app\\..\\app/x.h\"|refused"
    "<../app/x.h>|refused"
    "\"y.h\"|refused"
    "\"engine/y.h\"|passes"
    "<vector>|passes")
set(failures 0)
set(n 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 include)
  list(GET fields 1 expected)
  math(EXPR n "${n} + 1")
  set(tree ${WORK}/tree${n})
  file(REMOVE_RECURSE ${tree})
  file(WRITE ${tree}/app/x.h "#pragma once\n")
  file(WRITE ${tree}/engine/y.h "#pragma once\n")
  file(WRITE ${tree}/engine/y.cpp "#include \"engine/y.h\"\n\n  #  include ${include}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${tree} -DFOLDERS=engine;app -P ${CHECK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(FIND "${out}" "engine/y.cpp: #include ${include}" named)
  if(expected STREQUAL "refused" AND (result EQUAL 0 OR named EQUAL -1))
    message("not refused: ${include}\n${out}")
    math(EXPR failures "${failures} + 1")
  elseif(expected STREQUAL "passes" AND NOT result EQUAL 0)
    message("refused: ${include}\n${out}")
    math(EXPR failures "${failures} + 1")
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of ${n} cases wrong")
endif()
message("${n} cases as expected")
